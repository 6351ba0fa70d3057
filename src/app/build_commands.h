#pragma once

#include "app/command_dispatcher.h"
#include "platform/env.h"

namespace korivane {

// The commands about the build itself: `exit_for_update`, `is_packaged` and `is_dev_build`.
// The environment must outlive the table.
void add_build_commands(CommandTable& table, Env const& env);

// True when the program runs from a sandboxed package (Flatpak or Snap), whose store updates it: the
// panel then leaves self-update off. Logs its finding each time.
bool is_packaged(Env const& env);

} // namespace korivane
