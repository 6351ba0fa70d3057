#pragma once

#include <filesystem>

#include "util/result.h"

namespace korivane {

// The user's trash. Blocking (file-system work); call from a worker thread, never from the GTK
// main thread.
class Trash {
public:
    virtual ~Trash() = default;

    // Moves a file or a whole folder to the trash, without asking anything.
    // Error: "trash failed for {path}: {message}".
    virtual Result<void> move_to_trash(std::filesystem::path const& path) = 0;
};

// The one failure text of every Trash implementation.
Error trash_error(std::filesystem::path const& path, std::string_view message);

} // namespace korivane
