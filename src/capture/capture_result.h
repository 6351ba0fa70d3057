#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gfx/geometry.h"
#include "gfx/rect_json.h"
#include "util/json/json.h"

namespace korivane {

// The reply of the two screenshot commands.
struct CaptureResult {
    // The JPEG in Base64 (standard alphabet, padded).
    std::string jpeg_base64;
    // The encoded picture's size, after fitting.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The screen area that was captured; null when the command records none.
    std::optional<Rect> crop_rect;
    // The JPEG's size in bytes.
    std::uint64_t bytes = 0;
    // From the command's start to the reply.
    std::uint64_t elapsed_ms = 0;

    bool operator==(CaptureResult const&) const = default;
};

constexpr auto json_record(json::Tag<CaptureResult>)
{
    using R = CaptureResult;
    return json::record("CaptureResult", json::field("jpeg_base64", &R::jpeg_base64),
                        json::field("width", &R::width), json::field("height", &R::height),
                        json::field("crop_rect", &R::crop_rect), json::field("bytes", &R::bytes),
                        json::field("elapsed_ms", &R::elapsed_ms));
}

// Compact JSON, keys in the order above, appended to `out`.
void write_capture_result(std::string& out, CaptureResult const& result);

} // namespace korivane
