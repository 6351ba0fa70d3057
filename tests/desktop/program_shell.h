#pragma once

// The window shell of the real program run inside a test process, for desktop tests that drive the
// command table through the shell's own pages.

#include <filesystem>
#include <memory>

#include "app/program_commands.h"
#include "app/window_startup.h"
#include "platform/platform.h"
#include "shell/app_config.h"
#include "shell/shell.h"
#include "util/result.h"

namespace korivane::test {

// The program's command table over `platform`, its web data and logs kept in `data`.
inline ShellParts program_shell_parts(Platform& platform, std::shared_ptr<OverlayReadiness> readiness,
                                      std::filesystem::path const& data)
{
    ShellParts parts;
    parts.dispatcher = make_program_commands(platform, std::move(readiness));
    parts.webview_data_dir = data / "EBWebView";
    parts.folders.data = data;
    parts.folders.log = data / "logs";
    return parts;
}

// A shell on the built pages and these parts.
inline Result<std::unique_ptr<Shell>> start_shell(ShellParts parts)
{
    auto config = TRY(build_generated_context());
    return Shell::create(std::move(config), std::move(parts));
}

} // namespace korivane::test
