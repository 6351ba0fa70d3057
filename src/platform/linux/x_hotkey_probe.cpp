/*
 * Finds out whether a key combination is free by grabbing it briefly and letting go. The virtual
 * key becomes a keysym and then this server's keycode, the modifier flags become an X mask, and a
 * grab is tried for each distinct lock state. Successful grabs are undone before the answer is
 * given. A key with no keysym or keycode ends in failed without a grab.
 */
#include "platform/linux/x_hotkey_probe.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x_connection.h"

namespace korivane {
namespace {

// Letters, digits and function keys are mapped by offset: 0x43 gives XK_a + 2, which is XK_c, and
// 0x87 gives XK_F1 + 23, which is XK_F24. Codes outside the ranges and the table give none.
std::optional<KeySym> keysym_of(std::uint8_t code)
{
    if (code >= 0x41 && code <= 0x5A)
        return XK_a + (code - 0x41);
    if (code >= 0x30 && code <= 0x39)
        return XK_0 + (code - 0x30);
    if (code >= 0x70 && code <= 0x87)
        return XK_F1 + (code - 0x70);
    switch (code) {
    case 0xBB:
        // The key that carries "=" and "+" on the keyboards the key codes describe.
        return XK_equal;
    case 0xBC:
        return XK_comma;
    case 0xBD:
        return XK_minus;
    case 0xBE:
        return XK_period;
    case 0xBF:
        return XK_slash;
    case 0xBA:
        return XK_semicolon;
    case 0xC0:
        return XK_grave;
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    case 0x20:
        return XK_space;
    case 0x21:
        return XK_Prior;
    case 0x22:
        return XK_Next;
    case 0x23:
        return XK_End;
    case 0x24:
        return XK_Home;
    case 0x25:
        return XK_Left;
    case 0x26:
        return XK_Up;
    case 0x27:
        return XK_Right;
    case 0x28:
        return XK_Down;
    case 0x2D:
        return XK_Insert;
    case 0x2E:
        return XK_Delete;
    default:
        return std::nullopt;
    }
}

// The modifier bit that Num Lock sets on this server (mod2 on most).
unsigned num_lock_mask(Display* display)
{
    KeyCode const num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    // Unused slots in the modifier map also hold 0, so going on with keycode 0 would match them.
    if (num_lock == 0)
        return 0;
    unsigned mask = 0;
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        // The map is a flat array with max_keypermod slots for each modifier. A match in row 4
        // gives 1 << 4 = 16, which is Mod2Mask.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                    mask = 1u << modifier;
        XFreeModifiermap(map);
    }
    return mask;
}

} // namespace

HotkeyTrial XHotkeyProbe::try_combination(unsigned modifiers, std::uint8_t virtual_key)
{
    auto connection = x11::Connection::for_this_thread();
    if (!connection)
        return HotkeyTrial::failed;
    auto& x = **connection;
    Display* display = x.display();
    auto const keysym = keysym_of(virtual_key);
    if (!keysym)
        return HotkeyTrial::failed;
    KeyCode const keycode = XKeysymToKeycode(display, *keysym);
    if (keycode == 0)
        return HotkeyTrial::failed;

    unsigned mask = 0;
    if (modifiers & HOTKEY_MOD_CONTROL)
        mask |= ControlMask;
    if (modifiers & HOTKEY_MOD_ALT)
        mask |= Mod1Mask;
    if (modifiers & HOTKEY_MOD_SHIFT)
        mask |= ShiftMask;
    // A grab holds only for the exact modifier state, so holders grab every lock combination too;
    // any one of them refused means the combination is taken.
    unsigned const num_lock = num_lock_mask(display);
    std::array<unsigned, 4> const locks { 0u, num_lock, static_cast<unsigned>(LockMask),
                                          num_lock | LockMask };

    bool held = false;
    bool other_error = false;
    std::vector<unsigned> grabbed;
    for (unsigned lock : locks) {
        // Without a Num Lock modifier the list is 0, 0, LockMask, LockMask, so the repeats are
        // skipped.
        if (std::find(grabbed.begin(), grabbed.end(), mask | lock) != grabbed.end())
            continue;
        // XGrabKey has no reply, so a refusal shows only at the sync; one trap per grab ties the
        // error to its lock state.
        x11::ErrorTrap trap(display);
        XGrabKey(display, keycode, mask | lock, x.root(), False, GrabModeAsync, GrabModeAsync);
        if (auto const error = trap.sync()) {
            held = held || *error == BadAccess;
            other_error = other_error || *error != BadAccess;
            continue;
        }
        grabbed.push_back(mask | lock);
    }
    {
        // Grabs left in place would keep taking the keys from other programs for as long as the
        // connection lives.
        x11::ErrorTrap trap(display);
        for (unsigned grab : grabbed)
            XUngrabKey(display, keycode, grab, x.root());
        trap.sync();
    }
    // One BadAccess is enough for held, even if another lock state failed for a different reason.
    if (held)
        return HotkeyTrial::held;
    return other_error ? HotkeyTrial::failed : HotkeyTrial::free;
}

} // namespace korivane
