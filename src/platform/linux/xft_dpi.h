#pragma once

#include <optional>
#include <string_view>

namespace korivane {

// The "Xft.dpi" value of the X server's resource database text (the root window's RESOURCE_MANAGER
// property); none when it is not set or is not a positive number.
std::optional<double> parse_xft_dpi(std::string_view resources);

} // namespace korivane
