#include "gfx/grey.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korivane {
namespace {

// (1063 R + 3576 G + 361 B) / 5000 rounded down, computed in float because x86-64's baseline vector
// set has neither a 32-bit integer multiply nor a division, while float does both in one instruction
// each; this runs twice as fast as the integer form and gives the same result for every colour. The
// sum is exact (every term and partial sum is an integer below 2^24). Its quotient by 5000 lies at
// least 1/10000 from the nearest integer once 0.5 is added, while the two roundings of the multiply
// by 1/5000 err by at most 255 × 2^-23 ≈ 0.00003, so truncation lands on the integer quotient.
std::uint8_t luma(std::uint8_t const* rgba)
{
    // One 32-bit load per pixel: reading the alpha byte too leaves no gap in the access pattern,
    // which g++ would otherwise answer with a scalar loop.
    static_assert(std::endian::native == std::endian::little, "R must be the low byte of the load");
    std::uint32_t pixel;
    std::memcpy(&pixel, rgba, 4);
    float const r = static_cast<float>(static_cast<std::int32_t>(pixel & 0xFFu));
    float const g = static_cast<float>(static_cast<std::int32_t>((pixel >> 8) & 0xFFu));
    float const b = static_cast<float>(static_cast<std::int32_t>((pixel >> 16) & 0xFFu));
    float const weighted = 1063.0f * r + 3576.0f * g + 361.0f * b;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>((weighted + 0.5f) * (1.0f / 5000.0f)));
}

// The pointers are restrict parameters so that g++ knows the two buffers do not overlap (a promise it
// forgets once the function is inlined, hence noinline), and whole blocks of a fixed length let it
// vectorise even at -O2, where its cost model refuses loops that need a runtime alias check or a
// scalar remainder.
[[gnu::noinline]] void to_luma(std::uint8_t const* __restrict rgba, std::uint8_t* __restrict grey,
                               std::size_t count)
{
    constexpr std::size_t block = 32;
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            grey[i + j] = luma(rgba + (i + j) * 4);
    for (; i < count; ++i)
        grey[i] = luma(rgba + i * 4);
}

} // namespace

GreyFrame to_grey(RgbaFrame const& frame)
{
    GreyFrame grey { frame.width, frame.height, {} };
    std::size_t const count = std::size_t { frame.width } * frame.height;
    grey.pixels.resize(count);
    to_luma(frame.pixels.data(), grey.pixels.data(), count);
    return grey;
}

} // namespace korivane
