#pragma once

#include <cstdint>

namespace korivane {

// Modifier bits of a trial hotkey, with the values the Windows hotkey API gives them.
inline constexpr unsigned HOTKEY_MOD_ALT = 0x1;
inline constexpr unsigned HOTKEY_MOD_CONTROL = 0x2;
inline constexpr unsigned HOTKEY_MOD_SHIFT = 0x4;

// What a trial registration of a system-wide key combination found.
enum class HotkeyTrial {
    // Registered (and released again at once): nobody else holds it.
    free,
    // Another client holds the combination for itself.
    held,
    // The trial could not be made (no display, a key this keyboard lacks).
    failed,
};

// Tries whether a key combination can be grabbed system-wide. The key is a Windows virtual-key
// code (0x41 for A, 0x70 for F1 …). Blocking (one display round trip); safe from any thread, each
// thread using its own display connection.
class HotkeyProbe {
public:
    virtual ~HotkeyProbe() = default;
    virtual HotkeyTrial try_combination(unsigned modifiers, std::uint8_t virtual_key) = 0;
};

} // namespace korivane
