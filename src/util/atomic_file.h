#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "util/result.h"

namespace korivane {

// Replaces the file at `path` with `contents` so that readers see either the old file or the new
// one, whole: writes a temporary file in the same folder, flushes it to disk, and renames it over
// the target. The folder must exist. Errors name the path: "could not write {path}: {cause}".
//
// `mode`: permission bits of the new file (before the umask). Use 0600 for anything holding a
// secret: the file is created with these bits, so its contents are never readable by others, not
// even for a moment.
// `temp_path`: the temporary file to write first; it must lie in the target's folder. When absent,
// a fresh name beside the target is used and removed again on failure; a named one is left as it
// is on failure (it then holds what could be written).
Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view contents,
                                   mode_t mode = 0644,
                                   std::optional<std::filesystem::path> const& temp_path = std::nullopt);

} // namespace korivane
