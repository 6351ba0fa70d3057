#include "gfx/png.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <png.h>
#include <zlib.h>

#include "gfx/decode_limits.h"

namespace korivane {
namespace {

// The full libpng API rather than the simplified png_image_* one: its writer offers no choice of
// compression level or filters, and its reader takes 16-bit samples for linear light and gamma-encodes
// them on the way to 8 bits, where we want the stored values.
//
// libpng reports errors by longjmp back to the last setjmp. Every call into libpng that can fail is
// made under read_png_header, read_png_pixels or write_png below: they and the helpers they call hold
// nothing with a destructor, so a jump skips no cleanup, and what must outlive a failure (the libpng structs,
// the output) belongs to their callers. The message of the failure is kept here for the caller to report.
struct PngFailure {
    char message[256] = {};
};

[[noreturn]] void keep_error_and_jump(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, an odd colour profile) do not stop decoding; libpng would
// print them to stderr.
void ignore_warning(png_structp, png_const_charp) {}

// libpng's read or write structure with its info structure, created and destroyed together. Errors
// go to `failure` and jump back to the setjmp of the function using the structure.
template<bool Writing>
class PngStruct {
public:
    explicit PngStruct(PngFailure& failure)
        : m_png(Writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, keep_error_and_jump,
                                                  ignore_warning)
                        : png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, keep_error_and_jump,
                                                 ignore_warning))
    {
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngStruct()
    {
        if constexpr (Writing)
            png_destroy_write_struct(&m_png, &m_info);
        else
            png_destroy_read_struct(&m_png, &m_info, nullptr);
    }
    PngStruct(PngStruct const&) = delete;
    PngStruct& operator=(PngStruct const&) = delete;

    explicit operator bool() const { return m_png && m_info; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};
using PngReadStruct = PngStruct<false>;
using PngWriteStruct = PngStruct<true>;

// --- reading ---

struct PngSource {
    std::uint8_t const* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->position)
        png_error(png, "unexpected end of data");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

struct PngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t row_bytes = 0;
    int passes = 1;
};

// Asks libpng for 8-bit RGBA whatever the file holds.
void request_rgba8(png_structp png, png_infop info)
{
    int const colour_type = png_get_color_type(png, info);
    // Palette to RGB, grey below 8 bits to 8 bits, the transparency chunk to an alpha channel.
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    // Added only where the rows still lack alpha after the steps above.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
}

bool read_png_header(png_structp png, png_infop info, PngLayout* layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    request_rgba8(png, info);
    layout->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Row by row, pass by pass, as png_read_image does, but without an array of row pointers as long as
// the picture is high.
void read_rows(png_structp png, std::uint8_t* pixels, PngLayout const& layout)
{
    for (int pass = 0; pass < layout.passes; ++pass) {
        std::uint8_t* row = pixels;
        for (std::uint32_t y = 0; y < layout.height; ++y, row += layout.row_bytes)
            png_read_row(png, row, nullptr);
    }
}

bool read_png_pixels(png_structp png, png_infop info, std::uint8_t* pixels, PngLayout const* layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    read_rows(png, pixels, *layout);
    // Reads up to the end chunk, so that a file cut short after its pixel data is refused as well.
    png_read_end(png, info);
    return true;
}

// --- writing ---

struct PngSink {
    std::vector<std::uint8_t>* bytes = nullptr;

    bool append(std::uint8_t const* data, std::size_t length) noexcept
    {
        try {
            bytes->insert(bytes->end(), data, data + length);
            return true;
        } catch (...) {
            return false;
        }
    }
};

void write_to_memory(png_structp png, png_bytep data, std::size_t length)
{
    if (!static_cast<PngSink*>(png_get_io_ptr(png))->append(data, length))
        png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

void write_rows(png_structp png, RgbaFrame const& frame)
{
    std::uint8_t const* row = frame.pixels.data();
    std::size_t const stride = std::size_t { frame.width } * 4;
    for (std::uint32_t y = 0; y < frame.height; ++y, row += stride)
        png_write_row(png, row);
}

bool write_png(png_structp png, png_infop info, RgbaFrame const* frame, PngSink* sink, bool keep_alpha)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, sink, write_to_memory, flush_nothing);
    png_set_IHDR(png, info, frame->width, frame->height, 8,
                 keep_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // These pictures are made while the user waits: fast compression, and every filter allowed so
    // that libpng's per-row heuristic still finds the one that suits flat screen content.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // The rows are handed over as RGBA; for RGB libpng skips the fourth byte, so the frame is not
    // copied.
    if (!keep_alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    write_rows(png, *frame);
    png_write_end(png, nullptr);
    return true;
}

Result<std::vector<std::uint8_t>> encode_png(RgbaFrame const& frame, bool keep_alpha)
{
    if (frame.width == 0 || frame.height == 0)
        return fail("cannot encode an empty {}×{} image as PNG", frame.width, frame.height);
    // The largest side the format allows.
    constexpr auto png_max_side = std::uint32_t { std::numeric_limits<std::int32_t>::max() };
    if (frame.width > png_max_side || frame.height > png_max_side)
        return fail("image too large for PNG: {}×{} pixels", frame.width, frame.height);
    if (frame.pixels.size() != std::size_t { frame.width } * frame.height * 4)
        return fail("frame holds {} bytes, not {}×{}×4", frame.pixels.size(), frame.width, frame.height);

    PngFailure failure;
    PngWriteStruct const writer { failure };
    if (!writer)
        return fail("cannot start the PNG encoder");
    std::vector<std::uint8_t> bytes;
    PngSink sink { &bytes };
    if (!write_png(writer.png(), writer.info(), &frame, &sink, keep_alpha))
        return fail("PNG encoding failed: {}", failure.message);
    return bytes;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png_rgb(RgbaFrame const& frame)
{
    return encode_png(frame, false);
}

Result<std::vector<std::uint8_t>> encode_png_rgba(RgbaFrame const& frame)
{
    return encode_png(frame, true);
}

Result<RgbaFrame> decode_png(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return fail("empty PNG data");
    PngFailure failure;
    PngReadStruct const reader { failure };
    if (!reader)
        return fail("cannot start the PNG decoder");
    PngSource source { bytes.data(), bytes.size(), 0 };
    png_set_read_fn(reader.png(), &source, read_from_memory);

    PngLayout layout;
    if (!read_png_header(reader.png(), reader.info(), &layout))
        return fail("corrupt PNG: {}", failure.message);
    auto frame = TRY(allocate_decoded_frame(layout.width, layout.height));
    // Guards the row writes below should the transforms ever give another layout.
    if (layout.row_bytes != std::size_t { layout.width } * 4)
        return fail("PNG rows of {} bytes where {} were expected", layout.row_bytes,
                    std::size_t { layout.width } * 4);
    if (!read_png_pixels(reader.png(), reader.info(), frame.pixels.data(), &layout))
        return fail("corrupt PNG: {}", failure.message);
    return frame;
}

} // namespace korivane
