#pragma once

#include "platform/hotkey_probe.h"

namespace korivane {

// Trial grabs of a key combination on the root window, over the calling thread's own connection.
// Another client's passive grab of the same combination makes the server refuse ours (BadAccess);
// the window manager's own bindings are found the same way.
class XHotkeyProbe final : public HotkeyProbe {
public:
    HotkeyTrial try_combination(unsigned modifiers, std::uint8_t virtual_key) override;
};

} // namespace korivane
