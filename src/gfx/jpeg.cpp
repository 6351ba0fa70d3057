#include "gfx/jpeg.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include <turbojpeg.h>

#include "gfx/decode_limits.h"

namespace korivane {
namespace {

struct TjHandleDeleter {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const noexcept { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

// TurboJPEG's own text for the last failure on this handle (each handle keeps its own, so this is
// safe across threads).
std::string last_error(TjHandle const& handle)
{
    return tjGetErrorStr2(handle.get());
}

int clamp_quality(std::uint8_t quality)
{
    return std::clamp(int { quality }, 1, 100);
}

} // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rgb(RgbaFrame const& frame, std::uint8_t quality)
{
    if (frame.width == 0 || frame.height == 0)
        return fail("cannot encode an empty {}×{} image as JPEG", frame.width, frame.height);
    constexpr auto int_max = std::uint32_t { std::numeric_limits<int>::max() };
    if (frame.width > int_max / 4 || frame.height > int_max)
        return fail("image too large for JPEG: {}×{} pixels", frame.width, frame.height);
    if (frame.pixels.size() != std::size_t { frame.width } * frame.height * 4)
        return fail("frame holds {} bytes, not {}×{}×4", frame.pixels.size(), frame.width, frame.height);

    TjHandle const handle { tjInitCompress() };
    if (!handle)
        return fail("cannot start the JPEG encoder");
    unsigned char* output = nullptr;
    unsigned long output_size = 0;
    // Read as RGBX, TurboJPEG skips the fourth byte itself: no copy of the frame is needed.
    // The default flags give a baseline (sequential, Huffman) file with the accurate integer DCT.
    int const status = tjCompress2(handle.get(), frame.pixels.data(), static_cast<int>(frame.width),
                                   static_cast<int>(frame.width * 4), static_cast<int>(frame.height),
                                   TJPF_RGBX, &output, &output_size, TJSAMP_444, clamp_quality(quality), 0);
    TjBuffer const owned_output { output };
    if (status != 0)
        return fail("JPEG encoding failed: {}", last_error(handle));
    try {
        return std::vector<std::uint8_t>(output, output + output_size);
    } catch (std::bad_alloc const&) {
        return fail("out of memory for a {}-byte JPEG", output_size);
    }
}

Result<RgbaFrame> decode_jpeg(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return fail("empty JPEG data");
    TjHandle const handle { tjInitDecompress() };
    if (!handle)
        return fail("cannot start the JPEG decoder");

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0)
        return fail("corrupt JPEG header: {}", last_error(handle));
    // TurboJPEG turns CMYK only into CMYK pixels; the conversion to RGB needs a colour profile.
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return fail("CMYK JPEG is not supported");
    auto frame =
        TRY(allocate_decoded_frame(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));

    // A truncated or damaged file is only a warning to libjpeg, which then fills the rest of the
    // picture with grey. The callers want a picture they can trust or none, so a warning stops the
    // decoding and counts as a failure. The scan limit guards against progressive files built to
    // take minutes to decode.
    int const flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), frame.pixels.data(), width, width * 4, height,
                      TJPF_RGBA, flags) != 0)
        return fail("corrupt JPEG: {}", last_error(handle));
    return frame;
}

} // namespace korivane
