#pragma once

#include <string>
#include <string_view>
#include <vector>

// Clean-ups applied to accessible control names before they are compared with a target text.
namespace korivane {

// Every hyphen-like dash (U+2010 to U+2015, the minus sign U+2212 and the box-drawing line U+2500)
// becomes "-", so "Open — recent" and "Open - recent" compare equal.
std::string fold_dashes(std::string_view text);

struct StrippedEllipsis {
    std::string text;
    // A real prefix was cut off (five characters or more before the ellipsis), so the text names
    // only the start of a longer label.
    bool truncated = false;

    bool operator==(StrippedEllipsis const&) const = default;
};

// The text without a final "…" or "..." and the white space before it; a text that is nothing but
// the ellipsis keeps it (end-trimmed), and one without a final ellipsis comes back unchanged.
StrippedEllipsis strip_ellipsis(std::string_view text);

// The maximal runs of letters and digits (any script), in order.
std::vector<std::string> split_words(std::string_view text);

// The name without a trailing shortcut hint (" Ctrl+S", "\u00A0Alt+F4") or access-key marker
// ("(&F)"), trimmed at both ends.
std::string strip_accelerator(std::string_view name);

// The name without a final parenthesised group such as " (Ctrl+S)", trimmed at both ends.
std::string strip_trailing_parenthesis(std::string_view name);

// The control types that hold other controls rather than being a target themselves: "Tab", "Menu",
// "Pane", "Group", "Window", "MenuBar", "ToolBar", "TitleBar" and "StatusBar" (exact names).
bool is_container_type_name(std::string_view control_type_name);

} // namespace korivane
