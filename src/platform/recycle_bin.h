#pragma once

#include <filesystem>

#include "platform/trash.h"
#include "util/result.h"

namespace korivane {

// Moves a file, or a folder with everything in it, to the user's trash so that the user can get it
// back; nothing is deleted outright and nothing is asked. A relative path is refused before
// anything is touched ("not an absolute path: {path}"), because it would name whatever lies under
// the working folder of the moment. Blocking: call from a worker thread.
Result<void> move_to_recycle_bin(Trash& trash, std::filesystem::path const& path);

} // namespace korivane
