/*
 * Unpacks a number from pixel opacities, leftmost pixel highest.
 */
#include "shell/frame_tag.h"

namespace korivane {
namespace {

constexpr int BITS_PER_PIXEL = 2;
constexpr std::uint32_t PIXEL_MASK = (1u << BITS_PER_PIXEL) - 1;

} // namespace

std::optional<std::uint32_t> read_frame_tag(std::array<std::uint8_t, FRAME_TAG_PIXELS> const& alphas)
{
    std::uint32_t tag = 0;
    for (auto const alpha : alphas) {
        if (alpha < 1 || alpha > PIXEL_MASK + 1)
            return std::nullopt;
        // Opacities 1 to 4 stand for 0 to 3: eleven 1s followed by a 3 give 2.
        tag = (tag << BITS_PER_PIXEL) | (alpha - 1u);
    }
    return tag;
}

} // namespace korivane
