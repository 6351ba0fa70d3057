#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/rgba_frame.h"
#include "util/result.h"

// The pictures made from a capture: the frame a model is sent, the frames stored with a session, the
// PNG the text recogniser reads, the chat's thumbnail, and two cheap fingerprints of the screen.
namespace korivane {

// The largest frame a model is sent, and the largest stored with a session.
inline constexpr std::uint32_t MODEL_FRAME_WIDTH = 1536;
inline constexpr std::uint32_t MODEL_FRAME_HEIGHT = 768;
inline constexpr std::uint32_t SESSION_FRAME_WIDTH = 2560;
inline constexpr std::uint32_t SESSION_FRAME_HEIGHT = 1440;
inline constexpr std::uint8_t SESSION_FRAME_QUALITY = 88;

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(FrameSize const&) const = default;
};

// The size a picture of width × height is shrunk to so that it fits within max_width × max_height:
// unchanged when it fits, else scaled by one single-precision factor, each side rounded and at
// least 1. The model's boxes are mapped back through the same size, so the two never drift apart.
FrameSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                      std::uint32_t max_height);
// The size of the frame a model is sent for a capture of width × height.
FrameSize model_frame_size(std::uint32_t width, std::uint32_t height);

// The frame shrunk (Lanczos3, aspect kept) to fit within `max_width` × `max_height`; a frame that
// fits already comes back as it is: frames are never enlarged.
RgbaFrame fit_within(RgbaFrame frame, std::uint32_t max_width, std::uint32_t max_height);

// The frame fitted within 1536 × 768.
RgbaFrame fit_for_model(RgbaFrame frame);

// A baseline JPEG of the frame's colour (the fourth byte dropped), no chroma subsampling; fails with
// "jpeg encode" and the encoder's error as cause.
Result<std::vector<std::uint8_t>> encode_jpeg(RgbaFrame const& frame, std::uint8_t quality);

// An 8-bit RGB PNG for the text recogniser; fails with "png encode for ocr" and the cause.
Result<std::vector<std::uint8_t>> encode_png_for_ocr(RgbaFrame const& frame);

// A full-resolution capture kept for text recognition. Most steps are settled by the accessibility
// tier and never read it, so its PNG (tens of milliseconds for a full screen) is made only when
// someone asks for the bytes; the recogniser itself reads the pixels. Shared read-only; safe from
// any thread.
class OcrPicture {
public:
    explicit OcrPicture(std::shared_ptr<RgbaFrame const> pixels) : m_pixels(std::move(pixels)) {}

    RgbaFrame const& pixels() const { return *m_pixels; }
    std::shared_ptr<RgbaFrame const> const& shared_pixels() const { return m_pixels; }

    // encode_png_for_ocr of the pixels, made on the first call; every call answers the same.
    Result<std::vector<std::uint8_t>> const& png() const;
    // Whether the PNG has been made.
    bool png_made() const;

private:
    std::shared_ptr<RgbaFrame const> m_pixels;
    mutable std::once_flag m_once;
    mutable std::optional<Result<std::vector<std::uint8_t>>> m_png;
    mutable std::atomic<bool> m_made { false };
};

// The JPEG stored with a session: fitted within 2560 × 1440, quality 88.
Result<std::vector<std::uint8_t>> encode_session_frame(RgbaFrame frame);

// The chat's picture of a sent frame: the JPEG decoded, fitted to 160 × 90 (aspect kept, enlarged
// too, nearest neighbour), encoded at quality 40, in Base64. None when the bytes are no picture or
// the encoding fails.
std::optional<std::string> make_chat_thumbnail(std::span<std::uint8_t const> jpeg);

// An 8 × 8 average hash: grey levels shrunk to 8 × 8 (triangle filter, aspect ignored); bit i, row
// by row from the top-left, is set when level i is above the mean of the 64.
std::uint64_t screenshot_hash_of(RgbaFrame const& frame);

// The 32 × 32 grid of grey cells (triangle filter, aspect ignored), row by row from the top-left.
std::vector<std::uint8_t> screen_cells_of(RgbaFrame const& frame);

} // namespace korivane
