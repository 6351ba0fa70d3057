#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>

#include "support/temp_dir.h"

namespace korivane::test {

// A file system of a few hundred kilobytes on a fresh folder, for a real "No space left on device".
// Mounting needs the right to (root, as in CI); without it mounted() is false and says why, and
// the test skips. The mount goes when the scope ends, lazily, so a file still open cannot keep it.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t size_bytes)
    {
        auto const options = "size=" + std::to_string(size_bytes) + ",mode=0755";
        m_mounted =
            ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!m_mounted)
            m_refusal = std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(SmallTmpfs const&) = delete;
    SmallTmpfs& operator=(SmallTmpfs const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& refusal() const { return m_refusal; }
    std::filesystem::path const& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_refusal;
};

} // namespace korivane::test
