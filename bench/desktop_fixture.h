#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "gfx/png.h"
#include "gfx/rgba_frame.h"
#include "util/file_io.h"

// A real 1920×1080 desktop capture (a terminal listing and a window full of GTK controls), the
// picture every image benchmark works on: compression ratios and so the codecs' speed depend on
// what is on the screen.
namespace korivane::bench {

inline constexpr char const* DESKTOP_FIXTURE = KORIVANE_TEST_DATA_DIR "/gfx/desktop_1920x1080.png";

// The capture's pixels, or nothing (with the reason on standard error).
inline std::optional<RgbaFrame> load_desktop_fixture()
{
    auto const bytes = read_file_if_exists(DESKTOP_FIXTURE);
    if (!bytes || !*bytes) {
        fmt::print(stderr, "cannot read {}\n", DESKTOP_FIXTURE);
        return std::nullopt;
    }
    auto const& text = **bytes;
    auto frame = decode_png(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    if (!frame) {
        fmt::print(stderr, "cannot decode {}: {}\n", DESKTOP_FIXTURE, frame.error().render());
        return std::nullopt;
    }
    return std::move(*frame);
}

} // namespace korivane::bench
