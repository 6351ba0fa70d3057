/*
 * Turns captured frames into what is sent, stored and compared: fitted frames, JPEG and PNG bytes,
 * a Base64 thumbnail and two grey fingerprints. Shrinking for the model and for the session goes
 * through fitted_size, so model_frame_size gives exactly the size fit_for_model produces. The
 * encoders report failure through Result with a context added, while the thumbnail answers with
 * nullopt. Only OcrPicture keeps state: one encoding result, made once and shared by its readers.
 */
#include "capture/frame_encoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gfx/grey.h"
#include "gfx/image_decode.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "util/base64.h"

namespace korivane {
namespace {

constexpr std::uint32_t THUMBNAIL_WIDTH = 160;
constexpr std::uint32_t THUMBNAIL_HEIGHT = 90;
constexpr std::uint8_t THUMBNAIL_QUALITY = 40;

// A scaled side: rounded half away from zero, saturated to 32 bits, and never 0.
template<typename Float>
std::uint32_t scaled_side(std::uint32_t side, Float scale)
{
    Float const scaled = std::round(static_cast<Float>(side) * scale);
    // The negated test also catches NaN, which a zero side times an infinite scale gives; casting
    // NaN to an integer is undefined.
    if (!(scaled >= 1))
        return 1;
    // As a float the 32-bit maximum rounds up to 4294967296, so `>=` is needed to keep that value
    // out of the cast.
    if (scaled >= static_cast<Float>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
}

GreyFrame grey_resized(RgbaFrame const& frame, std::uint32_t side)
{
    return resize(to_grey(frame), side, side, ResampleFilter::triangle);
}

} // namespace

RgbaFrame fit_within(RgbaFrame frame, std::uint32_t max_width, std::uint32_t max_height)
{
    auto const size = fitted_size(frame.width, frame.height, max_width, max_height);
    if (size.width == frame.width && size.height == frame.height)
        return frame;
    return resize(frame, size.width, size.height, ResampleFilter::lanczos3);
}

FrameSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                      std::uint32_t max_height)
{
    if (width <= max_width && height <= max_height)
        return { width, height };
    // Single precision, as the sizes the model has always been sent were computed.
    float const scale = std::min(static_cast<float>(max_width) / static_cast<float>(width),
                                 static_cast<float>(max_height) / static_cast<float>(height));
    // For a 1920 × 1080 capture and the 1536 × 768 limit the factors are 0.8 and about 0.711. The
    // smaller one wins and gives 1365 × 768.
    return { scaled_side(width, scale), scaled_side(height, scale) };
}

FrameSize model_frame_size(std::uint32_t width, std::uint32_t height)
{
    return fitted_size(width, height, MODEL_FRAME_WIDTH, MODEL_FRAME_HEIGHT);
}

RgbaFrame fit_for_model(RgbaFrame frame)
{
    return fit_within(std::move(frame), MODEL_FRAME_WIDTH, MODEL_FRAME_HEIGHT);
}

Result<std::vector<std::uint8_t>> encode_jpeg(RgbaFrame const& frame, std::uint8_t quality)
{
    auto jpeg = encode_jpeg_rgb(frame, quality);
    if (!jpeg)
        return std::unexpected(jpeg.error().context("jpeg encode"));
    return jpeg;
}

Result<std::vector<std::uint8_t>> encode_png_for_ocr(RgbaFrame const& frame)
{
    auto png = encode_png_rgb(frame);
    if (!png)
        return std::unexpected(png.error().context("png encode for ocr"));
    return png;
}

Result<std::vector<std::uint8_t>> const& OcrPicture::png() const
{
    // Concurrent first callers wait here for one encoding. A failure is stored like a success and
    // not tried again. The returned reference is valid only while this picture lives.
    std::call_once(m_once, [this] {
        m_png.emplace(encode_png_for_ocr(*m_pixels));
        m_made.store(true, std::memory_order_release);
    });
    return *m_png;
}

bool OcrPicture::png_made() const
{
    return m_made.load(std::memory_order_acquire);
}

Result<std::vector<std::uint8_t>> encode_session_frame(RgbaFrame frame)
{
    return encode_jpeg(fit_within(std::move(frame), SESSION_FRAME_WIDTH, SESSION_FRAME_HEIGHT),
                       SESSION_FRAME_QUALITY);
}

std::optional<std::string> make_chat_thumbnail(std::span<std::uint8_t const> jpeg)
{
    auto picture = decode_image(jpeg);
    if (!picture)
        return std::nullopt;
    // A 1365 × 768 frame gets the height's factor, 0.1171875, and becomes 160 × 90.
    double const ratio = std::min(static_cast<double>(THUMBNAIL_WIDTH) / picture->width,
                                  static_cast<double>(THUMBNAIL_HEIGHT) / picture->height);
    auto const thumbnail = resize(*picture, scaled_side(picture->width, ratio),
                                  scaled_side(picture->height, ratio), ResampleFilter::nearest);
    auto encoded = encode_jpeg_rgb(thumbnail, THUMBNAIL_QUALITY);
    if (!encoded)
        return std::nullopt;
    return base64_encode(*encoded);
}

std::uint64_t screenshot_hash_of(RgbaFrame const& frame)
{
    auto const cells = grey_resized(frame, 8);
    std::uint32_t sum = 0;
    for (std::uint8_t const level : cells.pixels)
        sum += level;
    // Dropping the fraction changes no bit, because a whole level above the truncated mean is also
    // above the exact one. A frame of one even colour hashes to 0.
    std::uint32_t const mean = sum / 64;
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < cells.pixels.size(); ++i) {
        if (cells.pixels[i] > mean)
            hash |= std::uint64_t { 1 } << i;
    }
    return hash;
}

std::vector<std::uint8_t> screen_cells_of(RgbaFrame const& frame)
{
    return grey_resized(frame, 32).pixels;
}

} // namespace korivane
