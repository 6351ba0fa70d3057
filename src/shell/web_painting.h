#pragma once

namespace korivane {

// Has the web process paint the pages' contents on the CPU instead of through GL. Without a GPU
// (Mesa's llvmpipe) GL painting costs the web process a GL painting thread, GL textures for every
// tile and a share of the rasteriser's threads, all on the CPU anyway: with a pointer shown, CPU
// painting took the web process from 54 % to 38 % of a core and from about 395 to 255 MiB PSS,
// and a new pointer reached the screen sooner. Composition stays on GL, so the pages stay
// transparent and damage-tracked as before.
// WebKit has no setting for this, only a variable of its web process's environment, which it inherits
// from this one: call once at start-up, before other threads run (setenv is not safe beside threads
// that read the environment). A value already set (0 to paint through GL after all) is kept.
void paint_web_pages_on_cpu();

} // namespace korivane
