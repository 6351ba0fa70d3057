#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace korivane {

// Hands a folder, a page or a file to the desktop's own programs. Nothing is waited for beyond
// the start of that program and nothing goes through a shell. Blocking (it may start a process);
// call from a worker thread, never from the GTK main thread.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens a URI (a file:// folder, an https:// page) with its default handler.
    // Error: "could not open {uri}: {message}".
    virtual Result<void> open_uri(std::string const& uri) = 0;

    // Opens a file in the desktop's default application for plain text.
    // Error: "could not open {path} in the text editor: {message}".
    virtual Result<void> open_in_text_editor(std::filesystem::path const& path) = 0;
};

// The file:// URI of an absolute path, each byte outside the unreserved set and "/" percent-encoded
// (as GLib's g_filename_to_uri writes it, but portable).
std::string file_uri(std::filesystem::path const& absolute_path);

Error launch_uri_error(std::string_view uri, std::string_view message);
Error launch_text_editor_error(std::filesystem::path const& path, std::string_view message);

} // namespace korivane
