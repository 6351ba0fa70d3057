#pragma once

#include <mutex>

#include "platform/paths.h"

namespace korivane {

// Paths on a freedesktop system: XDG base and user folders, the home folder from HOME (else the
// password database), the executable from /proc/self/exe. The resource folder is
// "<prefix>/share/korivane" for an executable installed as "<prefix>/bin/korivane" when that folder
// exists, else the executable's own folder (a build tree).
class LinuxPaths final : public Paths {
public:
    // The environment is read on first use; it must outlive this object.
    explicit LinuxPaths(Env const& env) : m_env(env) {}

    std::optional<std::filesystem::path> isolated_data_dir() const override;
    std::filesystem::path data_dir() const override;
    std::filesystem::path log_dir() const override;
    std::optional<std::filesystem::path> home_dir() const override;
    std::optional<std::filesystem::path> documents_dir() const override;
    std::optional<std::filesystem::path> resource_dir() const override;
    std::optional<std::filesystem::path> legacy_data_dir() const override;

private:
    struct Resolved {
        std::optional<std::filesystem::path> isolated_data_dir;
        std::filesystem::path data_dir;
        std::optional<std::filesystem::path> home_dir;
        std::optional<std::filesystem::path> documents_dir;
        std::optional<std::filesystem::path> resource_dir;
        std::optional<std::filesystem::path> legacy_data_dir;
    };
    Resolved const& resolved() const;

    Env const& m_env;
    mutable std::once_flag m_once;
    mutable Resolved m_resolved;
};

} // namespace korivane
