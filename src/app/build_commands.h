#pragma once

#include "app/command_dispatcher.h"

namespace korivane {

// The commands about the build itself: `exit_for_update`, `is_packaged` and `is_dev_build`.
void add_build_commands(CommandTable& table);

// True when the program runs from a sandboxed package (Flatpak or Snap), whose store updates it: the
// panel then leaves self-update off. Logs its finding each time.
bool is_packaged();

} // namespace korivane
