#include "platform/linux/gio_launcher.h"

#include "platform/linux/glib_handles.h"

namespace korivane {

Result<void> GioLauncher::open_uri(std::string const& uri)
{
    GErrorOut error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        return std::unexpected(launch_uri_error(uri, error.message()));
    return {};
}

Result<void> GioLauncher::open_in_text_editor(std::filesystem::path const& path)
{
    // The program is the default for text/plain, not for the file's own guessed type: a guide
    // named "guide.md" would otherwise open in whatever handles Markdown (often a browser).
    GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type("text/plain", FALSE));
    if (!app)
        return std::unexpected(launch_text_editor_error(path, "no default application for text/plain"));
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GList files { file.get(), nullptr, nullptr };
    GErrorOut error;
    if (!g_app_info_launch(app.get(), &files, nullptr, error.out()))
        return std::unexpected(launch_text_editor_error(path, error.message()));
    return {};
}

} // namespace korivane
