/*
 * Checks how shortcut text becomes a set of modifier bits plus a key name, and what the error says
 * when it cannot. Accepted keys come out under X keysym names, so Backquote gives grave and
 * PageDown gives Next. Refused text must produce the exact message, quoting the whole shortcut
 * and, where there is one, the piece that was not understood.
 */
#include <gtest/gtest.h>

#include "shell/shortcut_combo.h"

namespace korivane {
namespace {

// Plain unsigned masks, so the tables can join them: CTRL | SHIFT is one value and 0 means no
// modifier.
constexpr unsigned CTRL = static_cast<unsigned>(ShortcutModifier::ctrl);
constexpr unsigned SHIFT = static_cast<unsigned>(ShortcutModifier::shift);
constexpr unsigned ALT = static_cast<unsigned>(ShortcutModifier::alt);
constexpr unsigned SUPER = static_cast<unsigned>(ShortcutModifier::super);

TEST(ShortcutCombo, ReadsModifiersAndKeyCodes)
{
    struct Case {
        char const* text;
        ShortcutCombo combo;
    };
    std::vector<Case> const cases {
        { "Ctrl+Backquote", { CTRL, "grave" } },
        { "Ctrl+Shift+Backquote", { CTRL | SHIFT, "grave" } },
        { "Ctrl+KeyD", { CTRL, "d" } },
        { "Alt+Digit1", { ALT, "1" } },
        { "Super+F5", { SUPER, "F5" } },
        { "ctrl + shift + f12", { CTRL | SHIFT, "F12" } },
        { "CommandOrControl+S", { CTRL, "s" } },
        { "Control+Alt+Delete", { CTRL | ALT, "Delete" } },
        { "Ctrl+ArrowUp", { CTRL, "Up" } },
        { "Shift+Escape", { SHIFT, "Escape" } },
        { "Ctrl+Space", { CTRL, "space" } },
        { "Ctrl+Minus", { CTRL, "minus" } },
        { "Ctrl+BracketLeft", { CTRL, "bracketleft" } },
        { "Ctrl+Quote", { CTRL, "apostrophe" } },
        { "Ctrl+PageDown", { CTRL, "Next" } },
        { "Meta+Numpad7", { SUPER, "KP_7" } },
        { "F9", { 0, "F9" } },
    };
    for (auto const& c : cases) {
        auto parsed = parse_shortcut(c.text);
        // Asserted first, because reading *parsed is valid only on success.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().render();
        EXPECT_EQ(*parsed, c.combo) << c.text;
    }
}

TEST(ShortcutCombo, RefusesWhatItCannotRead)
{
    struct Case {
        char const* text;
        char const* error;
    };
    // With "Ctrl+" nothing follows the plus, so Ctrl itself is taken as the key and refused; a
    // modifier alone is not a shortcut.
    std::vector<Case> const cases {
        { "", "the shortcut \"\" names no key" },
        { "Ctrl+", "the shortcut \"Ctrl+\" has an unknown key \"Ctrl\"" },
        { "Hyper+KeyA", "the shortcut \"Hyper+KeyA\" has an unknown modifier \"Hyper\"" },
        { "Ctrl+F25", "the shortcut \"Ctrl+F25\" has an unknown key \"F25\"" },
        { "Ctrl+KeyAB", "the shortcut \"Ctrl+KeyAB\" has an unknown key \"KeyAB\"" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().render(), c.error);
    }
}

} // namespace
} // namespace korivane
