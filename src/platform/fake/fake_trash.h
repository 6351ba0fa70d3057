#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace korivane {

// Records what was sent to the trash. With fail_with set, every call fails with that message (in
// the usual "trash failed for {path}: {message}" form) and records nothing. With remove_from_disk,
// a recorded path is also deleted, so code that looks afterwards finds it gone.
class FakeTrash final : public Trash {
public:
    Result<void> move_to_trash(std::filesystem::path const& path) override;

    std::vector<std::filesystem::path> trashed() const;

    std::optional<std::string> fail_with;
    bool remove_from_disk = false;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_trashed;
};

} // namespace korivane
