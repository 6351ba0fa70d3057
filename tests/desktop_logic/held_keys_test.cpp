/*
 * Covers key combinations that another program may hold, from the combo text to the note written
 * for the AI. A combo is parsed into modifier bits and a key code, tried on a fake probe, and
 * remembered in a cache when it is held. Asking for the note reads that cache and empties it, so
 * the probing calls have to come first. Parsing and display text are also tested on their own, as
 * they follow different rules about letter case.
 */
#include <gtest/gtest.h>

#include "desktop/held_keys.h"
#include "platform/fake/fake_hotkey_probe.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// The modifiers are bits joined with a bitwise or, which is why "ctrl+ctrl+a" parses to the same
// value as "ctrl+a".
constexpr unsigned CTRL = HOTKEY_MOD_CONTROL;
constexpr unsigned ALT = HOTKEY_MOD_ALT;
constexpr unsigned SHIFT = HOTKEY_MOD_SHIFT;

TEST(ProbeCombo, ParsesModifiersAndTheKeyTable)
{
    // Parsing ignores letter case and the spaces around parts. Function keys count up from 0x70
    // for f1, so f24 is 0x70 + 23 = 0x87; leading zeros are accepted, while f0 and f25 are out of
    // range. In "ctrl++" the last plus is the key itself and shares the code 0xBB with "=".
    struct Case {
        char const* combo;
        std::optional<ProbeCombo> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "ctrl+shift+p", ProbeCombo { CTRL | SHIFT, 0x50 } },
             { "CTRL+SHIFT+P", ProbeCombo { CTRL | SHIFT, 0x50 } },
             { " ctrl + alt + 7 ", ProbeCombo { CTRL | ALT, 0x37 } },
             { "ctrl+ctrl+a", ProbeCombo { CTRL, 0x41 } },
             { "ctrl++", ProbeCombo { CTRL, 0xBB } },
             { "ctrl++  ", ProbeCombo { CTRL, 0xBB } },
             { "ctrl+=", ProbeCombo { CTRL, 0xBB } },
             { "ctrl+backquote", ProbeCombo { CTRL, 0xC0 } },
             { "alt+f4", ProbeCombo { ALT, 0x73 } },
             { "alt+f24", ProbeCombo { ALT, 0x87 } },
             { "alt+f05", ProbeCombo { ALT, 0x74 } },
             { "alt+F1", ProbeCombo { ALT, 0x70 } },
             { "shift+pagedown", ProbeCombo { SHIFT, 0x22 } },
             { "ctrl+esc", ProbeCombo { CTRL, 0x1B } },
             { "ctrl+;", ProbeCombo { CTRL, 0xBA } },
             { "ctrl+delete", ProbeCombo { CTRL, 0x2E } },
             // A key alone is never tried.
             { "p", std::nullopt },
             { "f5", std::nullopt },
             { "+", std::nullopt },
             { "", std::nullopt },
             // Only ctrl, alt and shift are modifiers.
             { "win+d", std::nullopt },
             { "control+c", std::nullopt },
             { "cmd+k", std::nullopt },
             // Names outside the table.
             { "alt+f25", std::nullopt },
             { "alt+f0", std::nullopt },
             { "alt+f000000000000000000001", ProbeCombo { ALT, 0x70 } },
             { "ctrl+escape", std::nullopt },
             { "ctrl+del", std::nullopt },
             { "ctrl+return", std::nullopt },
             { "ctrl+[", std::nullopt },
             { "ctrl+'", std::nullopt },
             { "ctrl+`", std::nullopt },
         })
        EXPECT_EQ(parse_probe_combo(c.combo), c.expected) << c.combo;
}

TEST(ComboDisplayText, RaisesFirstLettersAndNamesSpecialKeys)
{
    // Display text raises the first letter of each part and leaves the rest alone, so "CTRL" stays
    // "CTRL". Special names are matched in lower case here, unlike in parsing: "backquote" becomes
    // a backtick, but "Backquote" is shown as written.
    struct Case {
        char const* combo;
        char const* shown;
    };
    for (auto const& c : std::vector<Case> { { "ctrl+shift+p", "Ctrl+Shift+P" },
                                             { "ctrl+backquote", "Ctrl+`" },
                                             { "ctrl++", "Ctrl++" },
                                             { "alt+pagedown", "Alt+Page Down" },
                                             { "alt+pageup", "Alt+Page Up" },
                                             { "CTRL+SHIFT+P", "CTRL+SHIFT+P" },
                                             { "ctrl+-", "Ctrl+-" },
                                             { "f5", "F5" },
                                             { "esc", "Esc" },
                                             { "ctrl+Backquote", "Ctrl+Backquote" } })
        EXPECT_EQ(combo_display_text(c.combo), c.shown) << c.combo;
}

// GoogleTest builds a new fixture for each test, so the cache starts empty and the probe has no
// attempts recorded.
struct HeldKeys : ::testing::Test {
    FakeHotkeyProbe probe;
    HeldComboCache cache;
};

TEST_F(HeldKeys, ReturnsHeldCombosAsReceivedInInputOrderAndTriesOnlyParsedOnes)
{
    probe.held = { { CTRL | SHIFT, 0x50 }, { CTRL, 0xC0 } };
    log::CaptureScope logs;
    // "win+d" and "p" do not parse and so never reach the probe. The other four do, and the
    // repeated Ctrl+Shift+P is tried a second time instead of being answered from the cache.
    auto const held = probe_held_combos(
        probe, cache, { "CTRL+SHIFT+P", "ctrl+s", "win+d", "p", "ctrl+backquote", "ctrl+shift+p" });
    // The result keeps the caller's spelling, so one combination appears twice here, once in
    // capitals and once in lower case.
    EXPECT_EQ(held, (std::vector<std::string> { "CTRL+SHIFT+P", "ctrl+backquote", "ctrl+shift+p" }));
    EXPECT_EQ(probe.tried,
              (std::vector<FakeHotkeyProbe::Combination> {
                  { CTRL | SHIFT, 0x50 }, { CTRL, 0x53 }, { CTRL, 0xC0 }, { CTRL | SHIFT, 0x50 } }));
    EXPECT_TRUE(logs.contains(log::Level::info, "[hotkeys] a step names CTRL+SHIFT+P; another program holds "
                                                "it, so the key will not reach the app"));
}

TEST_F(HeldKeys, AFailedTrialCountsAsFree)
{
    // The probe reports an error for this combination, not an answer. It is left out of the result
    // and also out of the cache, so no note follows.
    probe.failing = { { CTRL, 0x41 } };
    EXPECT_TRUE(probe_held_combos(probe, cache, { "ctrl+a" }).empty());
    EXPECT_EQ(held_keys_prompt_note(cache), std::nullopt);
}

TEST_F(HeldKeys, NoteListsEachHeldComboOnceAndEmptiesTheCache)
{
    probe.held = { { CTRL | SHIFT, 0x50 }, { CTRL, 0xC0 } };
    probe_held_combos(probe, cache, { "ctrl+shift+p" });
    // Ctrl+Shift+P is found held for the second time, yet the note names it once. It stands before
    // the backquote combo, which was first probed in this later call.
    probe_held_combos(probe, cache, { "ctrl+backquote", "ctrl+shift+p" });

    log::CaptureScope logs;
    auto const note = held_keys_prompt_note(cache);
    // The list of combos goes into the text twice, and the note begins and ends with a line break.
    EXPECT_EQ(note, "\n[Keyboard] Another program on this computer holds Ctrl+Shift+P, Ctrl+` for itself, so "
                    "pressing it never reaches the app. Do not ask for Ctrl+Shift+P, Ctrl+` again; if a step "
                    "needs what it does in the app, give a way that does not use it.\n");
    EXPECT_TRUE(logs.contains(log::Level::info, "[hotkeys] reported to AI: Ctrl+Shift+P, Ctrl+`"));
    EXPECT_EQ(held_keys_prompt_note(cache), std::nullopt);

    // Probed again later, it is reported again.
    probe_held_combos(probe, cache, { "ctrl+shift+p" });
    EXPECT_NE(held_keys_prompt_note(cache), std::nullopt);
}

} // namespace
} // namespace korivane
