#pragma once

#include "platform/screen_grabber.h"

namespace korivane {

// Reads the X screen: through shared memory (MIT-SHM) where the server allows it, else over the
// socket (XGetImage, tens of times slower). X has no alpha on the screen; the padding byte it
// delivers in its place becomes 255. Errors: "XOpenDisplay failed", "XGetImage failed".
class LinuxScreenGrabber final : public ScreenGrabber {
public:
    Result<RgbaFrame> grab(Rect const& area) override;
};

} // namespace korivane
