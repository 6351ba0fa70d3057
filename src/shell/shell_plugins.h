#pragma once

#include <filesystem>
#include <memory>

#include "shell/shell_plugin.h"

namespace korivane {

// The four plug-ins of the program, registered in this order.

// Log files: configures logging as it is registered (see install_log_files). No page operations.
std::unique_ptr<ShellPlugin> make_log_files_plugin(std::filesystem::path const& folder);
// URL opener: "open_url" limited to the configured URL scope, and "reveal_item_in_dir".
std::unique_ptr<ShellPlugin> make_url_opener_plugin();
// Global shortcuts: system-wide key combinations with press and release, registered by the pages.
std::unique_ptr<ShellPlugin> make_global_shortcuts_plugin();
// Updater: holds the update source and key of the configuration.
std::unique_ptr<ShellPlugin> make_updater_plugin();

} // namespace korivane
