#pragma once

#include <span>

namespace korivane {

// The 32 × 32 icon of every window that sets none of its own, as PNG bytes built into the program.
std::span<unsigned char const> default_window_icon_png();

} // namespace korivane
