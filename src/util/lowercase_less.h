#pragma once

#include <string_view>

namespace korivane {

// "Less than" of a stable sort by the texts' full Unicode lower-case forms, compared byte by byte
// in UTF-8 (a prefix sorts first). Texts equal apart from case compare equal, so a stable sort
// keeps their order.
bool lowercase_less(std::string_view a, std::string_view b);

} // namespace korivane
