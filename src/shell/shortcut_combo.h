#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

enum class ShortcutModifier : unsigned { none = 0, ctrl = 1, shift = 2, alt = 4, super = 8 };

// A system-wide key combination such as "Ctrl+Shift+Backquote": the modifiers held and the key, as
// an X keysym name ("grave", "d", "F5").
struct ShortcutCombo {
    unsigned modifiers = 0;
    std::string keysym;

    bool operator==(ShortcutCombo const&) const = default;
    bool has(ShortcutModifier modifier) const { return (modifiers & static_cast<unsigned>(modifier)) != 0; }
};

// Parses a combination written as modifiers and one key joined by "+": modifiers Ctrl (Control,
// CommandOrControl, CmdOrCtrl), Shift, Alt (Option), Super (Meta, Win, Windows, Cmd, Command); keys by
// their keyboard code ("KeyD", "Digit1", "Backquote", "F5", "ArrowUp", "Space" …) or plainly ("D",
// "1", "`", "Esc", "Up").
Result<ShortcutCombo> parse_shortcut(std::string_view text);

} // namespace korivane
