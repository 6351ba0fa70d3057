#pragma once

#include "platform/platform.h"

namespace korivane {

// The ports on this desktop: the real environment, XDG paths, the GIO trash, the Secret Service, and
// X11 for monitors, windows, screen grabs, the overlay and key-grab probes, AT-SPI2 for the
// accessibility tree, Tesseract for text recognition and espeak-ng for speech.
Platform make_linux_platform();

} // namespace korivane
