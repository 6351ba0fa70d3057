#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "locator/search_roots.h"
#include "locator/ui_tree_node.h"
#include "util/result.h"

// Every accessible element of the target window with a name or a state, for the look tool.
namespace korivane {

inline constexpr std::size_t UI_TREE_CAP = 5000;

// Reads the window's elements and those of its process's popups, in the order read, at most 5000.
// Errors are one-line texts. Blocking.
Result<std::vector<UiTreeNode>> read_ui_tree(A11yDesktop desktop, WindowId window);

// Trimmed at both ends and cut to its first 120 characters.
std::string cut_value_text(std::string_view text);

} // namespace korivane
