#include "shell/frame_tag.h"

namespace korivane {
namespace {

constexpr int BITS_PER_PIXEL = 2;
constexpr std::uint32_t PIXEL_MASK = (1u << BITS_PER_PIXEL) - 1;

} // namespace

std::uint32_t frame_tag(Rect const& place)
{
    std::uint32_t hash = 0x811c9dc5u;
    for (std::uint32_t const word : { static_cast<std::uint32_t>(place.x),
                                      static_cast<std::uint32_t>(place.y), place.width, place.height }) {
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (word >> (8 * byte)) & 0xffu;
            hash *= 0x01000193u;
        }
    }
    return (hash >> 24) ^ (hash & 0xffffffu);
}

std::optional<std::uint32_t> read_frame_tag(std::array<std::uint8_t, FRAME_TAG_PIXELS> const& alphas)
{
    std::uint32_t tag = 0;
    for (auto const alpha : alphas) {
        if (alpha < 1 || alpha > PIXEL_MASK + 1)
            return std::nullopt;
        tag = (tag << BITS_PER_PIXEL) | (alpha - 1u);
    }
    return tag;
}

} // namespace korivane
