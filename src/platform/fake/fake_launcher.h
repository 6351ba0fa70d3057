#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace korivane {

// Records what was opened. With fail_with set, every call fails with that message (in the port's
// usual error form) and records nothing.
class FakeLauncher final : public Launcher {
public:
    Result<void> open_uri(std::string const& uri) override;
    Result<void> open_in_text_editor(std::filesystem::path const& path) override;

    std::vector<std::string> opened_uris() const;
    std::vector<std::filesystem::path> opened_in_editor() const;

    std::optional<std::string> fail_with;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_uris;
    std::vector<std::filesystem::path> m_editor_files;
};

} // namespace korivane
