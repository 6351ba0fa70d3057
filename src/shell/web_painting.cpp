#include "shell/web_painting.h"

#include <cstdlib>

namespace korivane {

void choose_web_painting()
{
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("GTK_OVERLAY_SCROLLING", "0", 0);
}

} // namespace korivane
