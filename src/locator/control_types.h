#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The control-type numbering of the accessibility readers, beside the names the ports give: the
// probes and the role checks take a wanted type as a number (see a11y_match.h).
namespace korivane {

// The name of a numbered control type ("Button" for 50000); none for an unknown number.
std::optional<std::string_view> control_type_name(std::uint32_t control_type_id);

// The number of a named control type; none for an unknown name.
std::optional<std::uint32_t> control_type_id(std::string_view control_type_name);

} // namespace korivane
