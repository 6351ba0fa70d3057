/*
 * Answers the pages' logging and diagnostic requests, each registered on the command table under
 * its own name. A handler reads its arguments and the app state through TRY, so a wrong argument
 * or an absent state ends the command as an error. The log lines and the screenshot lookup run as
 * synchronous commands. Opening the debug folder and sending feedback can block, so they are
 * tasks, as are the two probes.
 */
#include "app/diagnostics_commands.h"

#include <system_error>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "app/feedback_submission.h"
#include "app/settings_commands.h"
#include "diag_log/record_writers.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

void add_page_log_command(CommandTable& table, std::string name, PageLogKind kind)
{
    // The kind is fixed at registration and captured by value, so a page chooses its tag and level
    // only by the command it calls.
    table.add_sync(std::move(name), [kind](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        auto line = TRY(text_command_arg(invocation.args, invocation.command, "line"));
        log_page_line(kind, line);
        return JsonReply::null();
    });
}

} // namespace

void log_page_line(PageLogKind kind, std::string_view line)
{
    // The line comes from a page: a line break in it would start a forged log line.
    auto const shown = [line](std::size_t chars) {
        // The cut comes first, so the line-break pass sees at most 300 characters, however long a
        // line the page sends.
        return without_line_breaks(unicode::truncate_chars(line, chars));
    };
    switch (kind) {
    case PageLogKind::update:
        LOG.warn("[update] {}", shown(300));
        return;
    case PageLogKind::hotkeys:
        LOG.info("[hotkeys] {}", shown(300));
        return;
    case PageLogKind::voice:
        LOG.info("[voice] {}", shown(200));
        return;
    }
}

Result<void> open_debug_folder(Env const& env, Launcher& launcher,
                               std::optional<std::filesystem::path> const& data_dir)
{
    // Comes before any path work, so with developer mode off no folder is created.
    if (!developer_mode_from_env(env))
        return fail("Developer mode not enabled");
    // An empty path counts as absent: joined with "debug" it would give a relative path, resolved
    // against the working directory.
    if (!data_dir || data_dir->empty())
        return fail("app_local_data_dir: no data folder");
    auto const folder = std::filesystem::absolute(*data_dir / "debug");
    std::error_code error;
    // A folder that already exists is no error: the code stays clear, and a second call goes on to
    // open it.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("create_dir: {}", error.message());
    if (auto opened = launcher.open_uri(file_uri(folder)); !opened)
        return fail("file manager: {}", opened.error());
    return {};
}

void add_diagnostics_commands(CommandTable& table, Platform& platform)
{
    add_page_log_command(table, "log_update", PageLogKind::update);
    add_page_log_command(table, "log_hotkeys", PageLogKind::hotkeys);
    add_page_log_command(table, "log_voice", PageLogKind::voice);

    // Reads the ring only; quick enough for the main thread.
    table.add_sync(
        "get_chat_full_screenshot", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto request_id =
                TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "requestId"));
            auto state = TRY(require_app_state(app, invocation.command));
            auto frame = chat_full_screenshot(state->chat_screenshots, request_id);
            // No matching frame is an ordinary answer, sent as null, not an error.
            return frame ? JsonReply::of(*frame) : JsonReply::null();
        });

    table.add_task("open_debug_folder", [&platform](Invocation const&, AppHandle& app) -> Result<JsonReply> {
        TRY(open_debug_folder(*platform.env, *platform.launcher, app.folders().data));
        return JsonReply::null();
    });

    // Probes of the page-to-backend channel: they only need the state to be registered.
    table.add_task("ping_sidecar", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        TRY(require_app_state(app, invocation.command));
        return JsonReply::of("pong");
    });
    table.add_task("sidecar_echo", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto text = TRY(text_command_arg(invocation.args, invocation.command, "text"));
        TRY(require_app_state(app, invocation.command));
        return JsonReply::of(text);
    });

    add_feedback_command(table);
}

} // namespace korivane
