#pragma once

#include <string_view>

#include <atspi/atspi.h>

namespace korivane {

// The control-type name the locator uses for an accessibility role ("Button", "TabItem", "Edit" …).
// Roles without a counterpart are "Custom".
std::string_view control_type_for_role(AtspiRole role);

// Roles whose text is a secret: neither their name nor their text is ever read.
bool is_password_role(AtspiRole role);

} // namespace korivane
