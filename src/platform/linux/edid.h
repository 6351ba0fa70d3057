#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korivane {

// The monitor name a monitor reports in its EDID block (the display descriptor tagged 0xFC), trimmed;
// none for a block that is not EDID or carries no name.
std::optional<std::string> edid_monitor_name(std::span<std::uint8_t const> edid);

} // namespace korivane
