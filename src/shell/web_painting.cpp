/*
 * Adjusts this process's environment so that WebKit keeps a composited renderer, and collects a
 * note for each user setting it overrides.
 */
#include "shell/web_painting.h"

#include <cstdlib>
#include <string_view>

namespace korivane {

std::vector<std::string> choose_web_painting()
{
    // The last argument of setenv decides who wins: 0 keeps a value the user has set, 1 replaces
    // it.
    std::vector<std::string> notes;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("GTK_OVERLAY_SCROLLING", "0", 0);
    // A value of "1" becomes "0" and is noted; unset or "0" passes without a note.
    if (char const* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        compositing && std::string_view(compositing) != "0") {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
        notes.emplace_back("[shell] WEBKIT_DISABLE_COMPOSITING_MODE was set; the program's web views keep "
                           "composited mode (set to 0): the transparent overlay leaves trails without it");
    }
    // "0" is left alone here too. Otherwise the variable is removed, not set to "0", and shared
    // memory is forced even over a user's value.
    if (char const* dmabuf = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        dmabuf && std::string_view(dmabuf) != "0") {
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        ::setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 1);
        notes.emplace_back("[shell] WEBKIT_DISABLE_DMABUF_RENDERER was set; the program's web views keep "
                           "WebKit's composited renderer with its frames in shared memory instead of DMA-BUF "
                           "buffers (WEBKIT_DMABUF_RENDERER_FORCE_SHM=1, WEBKIT_DISABLE_DMABUF_RENDERER "
                           "unset): without composited mode the overlay's cleared or moved drawings stay on "
                           "the screen");
    }
    return notes;
}

} // namespace korivane
