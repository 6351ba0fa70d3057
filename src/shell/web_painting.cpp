#include "shell/web_painting.h"

#include <cstdlib>

namespace korivane {

void paint_web_pages_on_cpu()
{
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

} // namespace korivane
