#include "platform/fake/fake_trash.h"

#include <system_error>

namespace korivane {

Result<void> FakeTrash::move_to_trash(std::filesystem::path const& path)
{
    if (fail_with)
        return std::unexpected(trash_error(path, *fail_with));
    if (remove_from_disk) {
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            return std::unexpected(trash_error(path, "No such file or directory"));
        std::filesystem::remove_all(path, error);
        if (error)
            return std::unexpected(trash_error(path, error.message()));
    }
    std::lock_guard lock(m_mutex);
    m_trashed.push_back(path);
    return {};
}

std::vector<std::filesystem::path> FakeTrash::trashed() const
{
    std::lock_guard lock(m_mutex);
    return m_trashed;
}

} // namespace korivane
