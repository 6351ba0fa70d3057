#pragma once

#include <string_view>

#include "util/result.h"

namespace korivane {

// Makes the text the content of the desktop's CLIPBOARD selection. Main thread only. X11 has no
// lock on the clipboard: taking it over from another owner always works, so the only failure left
// is a display without one.
Result<void> set_clipboard_text(std::string_view text);

} // namespace korivane
