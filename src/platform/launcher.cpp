#include "platform/launcher.h"

#include <fmt/format.h>

namespace korivane {

Error launch_uri_error(std::string_view uri, std::string_view message)
{
    return Error(fmt::format("could not open {}: {}", uri, message));
}

Error launch_text_editor_error(std::filesystem::path const& path, std::string_view message)
{
    return Error(fmt::format("could not open {} in the text editor: {}", path.string(), message));
}

} // namespace korivane
