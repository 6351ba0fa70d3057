#pragma once

#include <string>
#include <vector>

namespace korivane {

// Sets the environment the web views paint under; WebKit has no settings for these, only variables
// that its processes read (the web process inherits them from this one). Call once at start-up,
// before other threads run (setenv is not safe beside threads that read the environment). A value
// the user has set already is kept.
//
// - The web process paints the pages' contents on the CPU instead of through GL. Without a GPU
//   (Mesa's llvmpipe) GL painting costs the web process a GL painting thread, GL textures for every
//   tile and a share of the rasteriser's threads, all on the CPU anyway: with a pointer shown, CPU
//   painting took the web process from 54 % to 38 % of a core and from about 395 to 255 MiB PSS,
//   and a new pointer reached the screen sooner. Composition stays on GL, so the pages stay
//   transparent. (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 paints through GL after all.)
// - Scroll bars are the classic kind that stand beside the content. WebKit's overlay scroll bars
//   keep a scrollable area animating on every display frame, and each frame is a composite of the
//   whole window: the panel's conversation alone held a core busy while the panel was the active
//   window. (GTK_OVERLAY_SCROLLING=1 brings the overlay kind back.)
// - Composited mode stays on for the program's web views: WEBKIT_DISABLE_COMPOSITING_MODE, which
//   some users set for WebKit elsewhere, is set back to 0. Without it WebKit paints only the parts of
//   a transparent page that changed, over what it painted there before, so the overlay's pointer left
//   trails wherever it had been.
// - WEBKIT_DISABLE_DMABUF_RENDERER, which users set as a workaround for drivers whose DMA-BUF
//   path fails, is kept in intent but not taken literally: WebKit reads it before it offers
//   shared-memory frames as well, so it leaves the web views no composited path at all (as
//   WEBKIT_DISABLE_COMPOSITING_MODE does). It is removed and WEBKIT_DMABUF_RENDERER_FORCE_SHM set to
//   1 instead: composited, and every frame handed over in shared memory, never as a DMA-BUF.
//
// Answers the lines to log about settings it changed against the user's (logging is not set up yet).
std::vector<std::string> choose_web_painting();

} // namespace korivane
