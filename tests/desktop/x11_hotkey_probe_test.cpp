// Trial grabs against a real X server: a combination another client has grabbed is held, a free
// one is free and stays free for others afterwards.

#include <gtest/gtest.h>

#include "desktop/held_keys.h"
#include "platform/linux/x_hotkey_probe.h"

// After the test framework: Xlib's macros (None, Bool) would break its headers.
#include <X11/keysym.h>

#include "desktop/desktop_probe.h"

namespace korivane {
namespace {

// Another client's grab of a key with Ctrl+Alt+Shift, with and without Num Lock as such clients do.
struct ForeignGrab {
    desktop_probe::Connection holder;
    KeyCode keycode;
    unsigned mask = ControlMask | Mod1Mask | ShiftMask;

    explicit ForeignGrab(KeySym keysym) : keycode(XKeysymToKeycode(holder.get(), keysym))
    {
        for (unsigned lock : { 0u, static_cast<unsigned>(Mod2Mask) })
            XGrabKey(holder.get(), keycode, mask | lock, holder.root(), False, GrabModeAsync, GrabModeAsync);
        XSync(holder.get(), False);
    }
};

// Whether a fresh client may grab the combination (the probe left nothing behind).
bool grabbable(KeySym keysym, unsigned mask)
{
    static int error = 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    error = 0;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        error = e->error_code;
        return 0;
    });
    KeyCode const keycode = XKeysymToKeycode(display, keysym);
    XGrabKey(display, keycode, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return error == 0;
}

TEST(XHotkeyProbe, AGrabOfAnotherClientIsHeldAndAFreeCombinationIsReleasedAgain)
{
    ForeignGrab grab(XK_k);
    XHotkeyProbe probe;
    HeldComboCache cache;
    auto const held =
        probe_held_combos(probe, cache, { "ctrl+alt+shift+k", "ctrl+alt+shift+j", "ctrl+alt+shift+k" });
    EXPECT_EQ(held, (std::vector<std::string> { "ctrl+alt+shift+k", "ctrl+alt+shift+k" }));
    EXPECT_TRUE(grabbable(XK_j, ControlMask | Mod1Mask | ShiftMask));
    // Found twice, reported once.
    auto const note = held_keys_prompt_note(cache).value_or("");
    EXPECT_NE(note.find("holds Ctrl+Alt+Shift+K for itself"), std::string::npos) << note;
}

TEST(XHotkeyProbe, KeysOfTheTableFindTheirKeysOnThisServer)
{
    XHotkeyProbe probe;
    for (auto const* combo : { "ctrl+alt+shift+f12", "ctrl+alt+shift+backquote", "ctrl+alt+shift++",
                               "ctrl+alt+shift+pagedown", "ctrl+alt+shift+;" }) {
        auto const parsed = parse_probe_combo(combo);
        ASSERT_TRUE(parsed) << combo;
        EXPECT_NE(probe.try_combination(parsed->modifiers, parsed->virtual_key), HotkeyTrial::failed)
            << combo;
    }
}

} // namespace
} // namespace korivane
