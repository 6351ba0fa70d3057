#pragma once

#include <map>
#include <string>
#include <string_view>

namespace korivane {

// The active pack's guide for the model: the application's name, its guide text and its keyboard
// shortcuts (key combination → meaning, listed in byte order of the keys). Empty when the pack
// has neither guide text nor shortcuts.
std::string app_guide_block(std::string_view app_name, std::string_view guide_text,
                            std::map<std::string, std::string> const& shortcuts);

} // namespace korivane
