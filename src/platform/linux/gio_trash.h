#pragma once

#include "platform/trash.h"

namespace korivane {

// The freedesktop trash through GIO (g_file_trash): works without a desktop session or D-Bus.
// Fails where the file system has no trash (tmpfs answers "not supported").
class GioTrash final : public Trash {
public:
    Result<void> move_to_trash(std::filesystem::path const& path) override;
};

} // namespace korivane
