#pragma once

#include "platform/platform.h"

namespace korivane {

// The ports on this desktop: the real environment, XDG paths, the GIO trash.
Platform make_linux_platform();

} // namespace korivane
