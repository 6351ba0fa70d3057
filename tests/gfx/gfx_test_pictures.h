#pragma once

// Pictures for the gfx tests: frames made in code, and files written by Pillow beside the pixels
// they should decode to.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/rgba_frame.h"
#include "pillow_python.h"
#include "support/temp_dir.h"

namespace korivane::test {

inline std::vector<std::uint8_t> file_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Smooth ramps in red and green, hard-edged blocks in blue: the mix a screen shows, and a picture in
// which a swapped channel, a lost row or a shifted column cannot hide.
inline RgbaFrame patterned_frame(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255)
{
    RgbaFrame frame = RgbaFrame::filled(width, height, {});
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            frame.set(x, y,
                      { static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 90),
                        static_cast<std::uint8_t>(height > 1 ? y * 255 / (height - 1) : 160),
                        static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 200 : 40), alpha });
    return frame;
}

// The largest difference between the bytes of two frames of the same size.
inline int max_difference(RgbaFrame const& a, RgbaFrame const& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        throw std::runtime_error("frames of different sizes");
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int { a.pixels[i] } - int { b.pixels[i] }));
    return largest;
}

// Empty when the frames are equal; otherwise where and how they first differ, which says more than
// two long dumps of bytes.
inline std::string pixel_mismatch(RgbaFrame const& got, RgbaFrame const& wanted)
{
    if (got.width != wanted.width || got.height != wanted.height || got.pixels.size() != wanted.pixels.size())
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", wanted " +
               std::to_string(wanted.width) + "x" + std::to_string(wanted.height);
    auto const describe = [](Rgba c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
               std::to_string(c.a);
    };
    for (std::uint32_t y = 0; y < got.height; ++y)
        for (std::uint32_t x = 0; x < got.width; ++x)
            if (got.at(x, y) != wanted.at(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + describe(got.at(x, y)) +
                       ", wanted " + describe(wanted.at(x, y));
    return "";
}

// The folder holding what tests/data/gfx/make_test_pictures.py writes, made on first use and removed
// when the test program ends.
inline std::filesystem::path const& pillow_pictures()
{
    static TempDir const folder;
    static bool const made = [] {
        if (!run_pillow_script(KORIVANE_TEST_DATA_DIR "/gfx/make_test_pictures.py",
                               { folder.path().string() }))
            throw std::runtime_error("could not write the test pictures (is python3-pil installed?)");
        return true;
    }();
    (void)made;
    return folder.path();
}

inline std::vector<std::uint8_t> pillow_picture(std::string const& name)
{
    return file_bytes(pillow_pictures() / name);
}

// The pixels the picture should decode to (a little-endian width and height, then RGBA rows).
inline RgbaFrame pillow_expected(std::string const& name)
{
    auto const bytes = file_bytes(pillow_pictures() / (name + ".rgba"));
    auto const u32 = [&](std::size_t at) {
        return std::uint32_t { bytes.at(at) } | std::uint32_t { bytes.at(at + 1) } << 8 |
               std::uint32_t { bytes.at(at + 2) } << 16 | std::uint32_t { bytes.at(at + 3) } << 24;
    };
    RgbaFrame frame { u32(0), u32(4), { bytes.begin() + 8, bytes.end() } };
    if (frame.pixels.size() != std::size_t { frame.width } * frame.height * 4)
        throw std::runtime_error("bad reference for " + name);
    return frame;
}

} // namespace korivane::test
