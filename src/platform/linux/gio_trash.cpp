/*
 * Moves a path to the desktop trash with one blocking GIO call; a failure comes back as an error
 * carrying GLib's message.
 */
#include "platform/linux/gio_trash.h"

#include "platform/linux/glib_handles.h"

namespace korivane {

Result<void> GioTrash::move_to_trash(std::filesystem::path const& path)
{
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GErrorOut error;
    if (!g_file_trash(file.get(), nullptr, error.out()))
        return std::unexpected(trash_error(path, error ? error.message() : "unknown error"));
    return {};
}

} // namespace korivane
