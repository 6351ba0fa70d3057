#pragma once

#include "platform/launcher.h"

namespace korivane {

// The desktop's default handlers through GIO: the MIME database and mimeapps.list decide which
// program opens a URI or a plain-text file.
class GioLauncher final : public Launcher {
public:
    Result<void> open_uri(std::string const& uri) override;
    Result<void> open_in_text_editor(std::filesystem::path const& path) override;
};

} // namespace korivane
