#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "shell/shell_plugin.h"
#include "util/result.h"

namespace korivane {

// The four plug-ins of the program, registered in this order.

// Log files: configures logging as it is registered (see install_log_files). No page operations.
std::unique_ptr<ShellPlugin> make_log_files_plugin(std::filesystem::path const& folder);
// URL opener: "open_url" limited to the configured URL scope, and "reveal_item_in_dir".
std::unique_ptr<ShellPlugin> make_url_opener_plugin();
// Opens an address within the scope in the default handler, on the main thread; waits for the
// handler's start, so call it from a worker thread.
Result<void> open_url_in_scope(AppHandle& app, std::string_view url, std::span<std::string const> scope);
// Global shortcuts: system-wide key combinations with press and release, registered by the pages.
std::unique_ptr<ShellPlugin> make_global_shortcuts_plugin();
// Updater: holds the update source and key of the configuration.
std::unique_ptr<ShellPlugin> make_updater_plugin();

} // namespace korivane
