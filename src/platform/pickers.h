#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korivane {

// The desktop's folder and file dialogs. Each call blocks its (non-main) caller until the user
// closes the dialog; cancelling, or a dialog that cannot be shown, gives none. The start folder is
// used only when it exists, and is never created.
class Pickers {
public:
    virtual ~Pickers() = default;
    virtual std::optional<std::filesystem::path>
    pick_folder(std::optional<std::filesystem::path> const& start) = 0;
    // Offers the one filter "Korivane session (.<extension>)" for "*.<extension>" and accepts only
    // an existing file.
    virtual std::optional<std::filesystem::path>
    pick_file(std::string_view extension, std::optional<std::filesystem::path> const& start) = 0;
};

} // namespace korivane
