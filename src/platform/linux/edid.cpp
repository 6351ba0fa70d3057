#include "platform/linux/edid.h"

#include <algorithm>
#include <array>

#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

std::optional<std::string> edid_monitor_name(std::span<std::uint8_t const> edid)
{
    static constexpr std::array<std::uint8_t, 8> HEADER { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
    static constexpr std::uint8_t MONITOR_NAME_TAG = 0xFC;
    if (edid.size() < 128 || !std::equal(HEADER.begin(), HEADER.end(), edid.begin()))
        return std::nullopt;

    // Four 18-byte descriptors follow the timing blocks. A display descriptor starts with a zero pixel
    // clock and a zero byte; its tag says what the 13 bytes of text are.
    for (std::size_t offset : { 54u, 72u, 90u, 108u }) {
        auto const d = edid.subspan(offset, 18);
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != MONITOR_NAME_TAG)
            continue;
        std::string name;
        for (auto byte : d.subspan(5, 13)) {
            if (byte == 0x0A || byte == 0x00)
                break;
            // The text is meant to be ASCII; anything else is not worth showing.
            if (byte >= 0x20 && byte < 0x7F)
                name.push_back(static_cast<char>(byte));
        }
        name = std::string(unicode::trim(name));
        if (!name.empty())
            return name;
    }
    return std::nullopt;
}

} // namespace korivane
