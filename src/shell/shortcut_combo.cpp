/*
 * Turns the text of a keyboard shortcut into modifier bits and an X keysym name. parse_shortcut
 * cuts the text at each "+", reads the last non-empty piece as the key and the ones before it as
 * modifiers, and looks them up through two fixed tables. Matching ignores case because words are
 * lowered before lookup. The first unknown word ends the parse with a failure that quotes it, so a
 * caller gets a whole combination or none.
 */
#include "shell/shortcut_combo.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace korivane {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can have.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns a view into the caller's text, not a copy; text that is all whitespace gives an empty
// view.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Expects a word already in lower case. "cmd" alone means super, while the "cmdorctrl" spellings
// mean ctrl.
std::optional<ShortcutModifier> modifier_named(std::string const& word)
{
    static std::map<std::string, ShortcutModifier, std::less<>> const modifiers {
        { "ctrl", ShortcutModifier::ctrl },
        { "control", ShortcutModifier::ctrl },
        { "commandorcontrol", ShortcutModifier::ctrl },
        { "commandorctrl", ShortcutModifier::ctrl },
        { "cmdorctrl", ShortcutModifier::ctrl },
        { "cmdorcontrol", ShortcutModifier::ctrl },
        { "shift", ShortcutModifier::shift },
        { "alt", ShortcutModifier::alt },
        { "option", ShortcutModifier::alt },
        { "super", ShortcutModifier::super },
        { "meta", ShortcutModifier::super },
        { "win", ShortcutModifier::super },
        { "windows", ShortcutModifier::super },
        { "cmd", ShortcutModifier::super },
        { "command", ShortcutModifier::super },
    };
    auto found = modifiers.find(word);
    if (found == modifiers.end())
        return std::nullopt;
    return found->second;
}

// Lowers the key itself, so callers pass it as written. The results keep their capitals, since X
// keysym names are case-sensitive.
std::optional<std::string> keysym_named(std::string_view key)
{
    static std::map<std::string, std::string, std::less<>> const named {
        { "backquote", "grave" },
        { "`", "grave" },
        { "~", "grave" },
        { "minus", "minus" },
        { "-", "minus" },
        { "equal", "equal" },
        { "=", "equal" },
        { "bracketleft", "bracketleft" },
        { "[", "bracketleft" },
        { "bracketright", "bracketright" },
        { "]", "bracketright" },
        { "backslash", "backslash" },
        { "\\", "backslash" },
        { "semicolon", "semicolon" },
        { ";", "semicolon" },
        { "quote", "apostrophe" },
        { "'", "apostrophe" },
        { "comma", "comma" },
        { ",", "comma" },
        { "period", "period" },
        { ".", "period" },
        { "slash", "slash" },
        { "/", "slash" },
        { "space", "space" },
        { "enter", "Return" },
        { "return", "Return" },
        { "tab", "Tab" },
        { "escape", "Escape" },
        { "esc", "Escape" },
        { "backspace", "BackSpace" },
        { "delete", "Delete" },
        { "del", "Delete" },
        { "insert", "Insert" },
        { "home", "Home" },
        { "end", "End" },
        { "pageup", "Prior" },
        { "pagedown", "Next" },
        { "arrowup", "Up" },
        { "up", "Up" },
        { "arrowdown", "Down" },
        { "down", "Down" },
        { "arrowleft", "Left" },
        { "left", "Left" },
        { "arrowright", "Right" },
        { "right", "Right" },
        { "printscreen", "Print" },
        { "pause", "Pause" },
        { "numpadadd", "KP_Add" },
        { "numpadsubtract", "KP_Subtract" },
        { "numpadmultiply", "KP_Multiply" },
        { "numpaddivide", "KP_Divide" },
        { "numpaddecimal", "KP_Decimal" },
        { "numpadenter", "KP_Enter" },
    };
    std::string lowered = lower(key);
    if (auto found = named.find(lowered); found != named.end())
        return found->second;
    // "KeyD" / "D" → d; "Digit1" / "1" → 1; "Numpad1" → KP_1.
    if (lowered.size() == 4 && lowered.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(lowered[3])))
        return lowered.substr(3);
    // The exact length admits a single digit: "Digit12" has seven characters and matches nothing.
    if (lowered.size() == 6 && lowered.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(lowered[5])))
        return lowered.substr(5);
    if (lowered.size() == 7 && lowered.starts_with("numpad") &&
        std::isdigit(static_cast<unsigned char>(lowered[6])))
        return "KP_" + lowered.substr(6);
    if (lowered.size() == 1 && std::isalnum(static_cast<unsigned char>(lowered[0])))
        return lowered;
    // F1 … F24
    if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f' &&
        std::all_of(lowered.begin() + 1, lowered.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // The length check above leaves at most two digits, so stoi cannot overflow. Rebuilding
        // the name from the number drops a leading zero: "F05" gives "F5", while "F0" and "F25"
        // are refused.
        int number = std::stoi(lowered.substr(1));
        if (number >= 1 && number <= 24)
            return "F" + std::to_string(number);
    }
    return std::nullopt;
}

} // namespace

Result<ShortcutCombo> parse_shortcut(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (true) {
        auto plus = rest.find('+');
        auto part = trim(rest.substr(0, plus));
        // Empty pieces are dropped, so "Ctrl++D" reads like "Ctrl+D".
        if (!part.empty())
            parts.push_back(part);
        // Must come before the next cut: npos + 1 wraps to 0, which would leave the rest unchanged
        // and loop forever.
        if (plus == std::string_view::npos)
            break;
        rest = rest.substr(plus + 1);
    }
    // Also guards the parts.back() calls below, which need at least one piece.
    if (parts.empty())
        return fail("the shortcut \"{}\" names no key", text);

    ShortcutCombo combo;
    // Stops before the last piece, so a lone "F5" skips the loop and keeps modifiers at 0, while
    // "D+Ctrl" fails on "D".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto modifier = modifier_named(lower(parts[i]));
        if (!modifier)
            return fail("the shortcut \"{}\" has an unknown modifier \"{}\"", text, parts[i]);
        // Or-ing makes order and repeats irrelevant: "Ctrl+Shift" gives 1 | 2 = 3, and
        // "Ctrl+Control" stays 1.
        combo.modifiers |= static_cast<unsigned>(*modifier);
    }
    // A combination of modifiers alone fails here: in "Ctrl+Shift", "Shift" is looked up as a key
    // and not found.
    auto keysym = keysym_named(parts.back());
    if (!keysym)
        return fail("the shortcut \"{}\" has an unknown key \"{}\"", text, parts.back());
    combo.keysym = *keysym;
    return combo;
}

} // namespace korivane
