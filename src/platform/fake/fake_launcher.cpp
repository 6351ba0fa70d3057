/*
 * Keeps opened URIs and editor files in two lists behind one mutex, each in call order; the order
 * between the lists is not kept.
 */
#include "platform/fake/fake_launcher.h"

namespace korivane {

Result<void> FakeLauncher::open_uri(std::string const& uri)
{
    // Read without the lock, so set fail_with before other threads launch anything.
    if (fail_with)
        return std::unexpected(launch_uri_error(uri, *fail_with));
    std::lock_guard lock(m_mutex);
    m_uris.push_back(uri);
    return {};
}

Result<void> FakeLauncher::open_in_text_editor(std::filesystem::path const& path)
{
    if (fail_with)
        return std::unexpected(launch_text_editor_error(path, *fail_with));
    std::lock_guard lock(m_mutex);
    m_editor_files.push_back(path);
    return {};
}

std::vector<std::string> FakeLauncher::opened_uris() const
{
    std::lock_guard lock(m_mutex);
    return m_uris;
}

std::vector<std::filesystem::path> FakeLauncher::opened_in_editor() const
{
    std::lock_guard lock(m_mutex);
    return m_editor_files;
}

} // namespace korivane
