#include "platform/launcher.h"

#include <fmt/format.h>

namespace korivane {

std::string file_uri(std::filesystem::path const& absolute_path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char const c : absolute_path.native()) {
        bool const plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0xF];
        }
    }
    return uri;
}

Error launch_uri_error(std::string_view uri, std::string_view message)
{
    return Error(fmt::format("could not open {}: {}", uri, message));
}

Error launch_text_editor_error(std::filesystem::path const& path, std::string_view message)
{
    return Error(fmt::format("could not open {} in the text editor: {}", path.string(), message));
}

} // namespace korivane
