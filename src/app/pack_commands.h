#pragma once

#include "app/command_dispatcher.h"
#include "platform/platform.h"

namespace korivane {

// `get_pack_starters`, `list_learned_guides`, `open_learned_guide` and `delete_learned_guide`. They
// read window titles and files, so they run on the task pool. The platform must outlive the table.
void add_pack_commands(CommandTable& table, Platform& platform);

} // namespace korivane
