#include "app/history_commands.h"

#include <functional>
#include <set>
#include <system_error>

#include "app/command_args.h"
#include "history/export_rules.h"
#include "history/export_status.h"
#include "history/folder_export.h"
#include "history/frame_annotation.h"
#include "history/session_frame.h"
#include "history/session_html.h"
#include "session/session_files.h"
#include "util/file_io.h"
#include "util/io_context.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/stall_watch.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::string_view EXPORT_DISABLED = "export_disabled";
// The steps the page listed are no longer the steps recorded: a turn was recorded, or the oldest
// dropped, after the list was read. The page lists them again.
constexpr std::string_view EXPORT_STEPS_CHANGED = "export_steps_changed";
// An exported page is text with pictures inside; anything larger is not one of ours.
constexpr std::uintmax_t MAX_IMPORT_BYTES = 256ull * 1024 * 1024;

std::string display(std::filesystem::path const& path)
{
    return unicode::from_utf8_lossy(path.string());
}

void reset_export_record(ExportRecord& record)
{
    record.turns.clear();
    record.turn_counter = 0;
    ++record.generation;
    record.header.app_display_name.reset();
    record.header.exe_stem.reset();
    record.header.window_title.reset();
}

// The settings the export commands read, from the settings in force: a model exchange under way
// never holds them up.
struct ExportSettings {
    bool enabled = false;
    std::uint32_t thickness = 4;
};

ExportSettings export_settings(AppState& state)
{
    auto const settings = state.settings_in_force.lock();
    return ExportSettings { settings->session_export_enabled, settings->overlay_thickness };
}

std::uint32_t overlay_thickness(AppState& state)
{
    return state.settings_in_force.lock()->overlay_thickness;
}

// The settings when the export is on; "export_disabled" when the switch is off.
Result<ExportSettings> enabled_export_settings(AppState& state)
{
    auto const settings = export_settings(state);
    if (!settings.enabled)
        return fail("{}", EXPORT_DISABLED);
    return settings;
}

// The default export folder as a full path, so that what the panel shows and sends back, the answer
// and the remembered folder all name it wholly; without a home folder it lies under the working
// folder.
std::filesystem::path default_destination(Paths const& paths)
{
    std::error_code error;
    auto const folder = default_export_dir(paths);
    auto const absolute = std::filesystem::absolute(folder, error);
    return error ? folder : absolute.lexically_normal();
}

std::filesystem::path remembered_or_default_folder(AppState& state, Paths const& paths)
{
    auto const remembered = *state.last_export_folder.lock();
    return remembered ? *remembered : default_destination(paths);
}

Result<JsonReply> export_status_command(AppState& state, Paths const& paths)
{
    auto const record = state.export_record.lock();
    auto const status = export_status_of(*record, remembered_or_default_folder(state, paths));
    return JsonReply::raw(json::to_compact(status));
}

struct ExportArgs {
    std::optional<std::string> destination;
    std::string title;
    std::optional<std::string> slug;
    bool crop_to_app = false;
    bool save_clean = false;
    bool draw_pointer = false;
    bool draw_caption = false;
    std::vector<std::uint64_t> redacted_steps;
    // The identities of the steps the page listed, in order (`step_id` of the status rows): the
    // left-out indices are those of that list. A caller that sends none has the indices applied
    // to the steps as recorded at Save.
    std::optional<std::vector<std::string>> listed_steps;
};

Result<ExportArgs> read_export_args(Invocation const& invocation)
{
    auto const& args = invocation.args;
    auto const& command = invocation.command;
    ExportArgs out;
    out.destination = TRY(optional_command_arg<std::string>(args, command, "destination"));
    out.title = TRY(text_command_arg(args, command, "title"));
    out.slug = TRY(optional_command_arg<std::string>(args, command, "slug"));
    out.crop_to_app = TRY(typed_command_arg<bool>(args, command, "cropToApp"));
    out.save_clean = TRY(typed_command_arg<bool>(args, command, "saveClean"));
    out.draw_pointer = TRY(typed_command_arg<bool>(args, command, "drawPointer"));
    out.draw_caption = TRY(typed_command_arg<bool>(args, command, "drawCaption"));
    out.redacted_steps = TRY(typed_command_arg<std::vector<std::uint64_t>>(args, command, "redactedSteps"));
    out.listed_steps = TRY(optional_command_arg<std::vector<std::string>>(args, command, "listedSteps"));
    return out;
}

// What an export writes: a copy of the record, taken with the redaction applied, so that the long
// writing holds no lock. The guidance flow and `new_session` take the export lock on paths that
// must not wait, and an export can take many seconds. Preparing touches nothing but memory: it runs
// in the command's turn among the others, and the destination may be a share that stops answering.
struct PreparedExport {
    ExportRecord record;
    // A full path: typed folders are resolved when the export is prepared.
    std::filesystem::path destination;
    ExportOptions options;
};

// The folder the panel sent, or the remembered or default one when it sent none (or nothing typed).
Result<std::filesystem::path> export_destination(AppState& state, Paths const& paths,
                                                 std::optional<std::string> const& typed)
{
    if (!typed || typed->empty())
        return remembered_or_default_folder(state, paths);
    return typed_folder(*typed, paths.home_dir());
}

Result<PreparedExport> prepare_export(AppState& state, Paths const& paths, ExportArgs const& args)
{
    auto const settings = TRY(enabled_export_settings(state));
    std::string const slug = args.slug.value_or(std::string());
    // The slug names a folder inside the destination as it is; refuse one that would leave it
    // before anything is created.
    TRY(check_export_slug(slug));
    auto destination = TRY(export_destination(state, paths, args.destination));
    ExportOptions options { args.title,
                            slug,
                            thickness_scale(settings.thickness),
                            args.crop_to_app,
                            args.save_clean,
                            args.draw_pointer,
                            args.draw_caption };
    auto record = state.export_record.lock();
    // The indices left out name steps of the list the user saw; applied to other steps they would
    // export the one left out and leave out another. So the export goes ahead only with the very
    // steps listed, and none recorded since.
    if (args.listed_steps && *args.listed_steps != export_step_ids(*record))
        return fail("{}", EXPORT_STEPS_CHANGED);
    apply_redaction(*record, std::set<std::uint64_t>(args.redacted_steps.begin(), args.redacted_steps.end()));
    return PreparedExport { *record, std::move(destination), std::move(options) };
}

// The writing itself, on a thread that may be left behind in a call that never returns.
Result<std::filesystem::path> write_export(PreparedExport const& prepared, StallWatch& watch)
{
    std::error_code error;
    std::filesystem::create_directories(prepared.destination, error);
    if (error)
        return std::unexpected(cannot_create(prepared.destination, error.message()));
    watch.tick();
    return export_session_folder(prepared.record, prepared.destination, prepared.options, system_time_now(),
                                 watch);
}

// Why an export that was watched for stalls gave no result.
std::string unfinished_reason(WatchedEnd end)
{
    return end == WatchedEnd::stalled
               ? fmt::format("the folder stopped answering: nothing was written for {} seconds",
                             EXPORT_STALL_LIMIT.count())
               : std::string("the export ended without finishing");
}

// Waits for the writing while it makes progress. An export given up answers at once and changes
// nothing the user sees; its thread, whenever the call it hangs in returns, removes what it created.
Result<JsonReply> write_prepared_export(AppState& state, Clock const& clock, PreparedExport prepared)
{
    auto const destination = prepared.destination;
    auto written = run_unless_stalled<Result<std::filesystem::path>>(
        clock, EXPORT_STALL_LIMIT,
        [prepared = std::move(prepared)](StallWatch& watch) { return write_export(prepared, watch); });
    if (!written) {
        auto const reason = unfinished_reason(written.error());
        LOG.warn("[export] {} gave no answer: {}", display(destination), reason);
        return std::unexpected(cannot_write(destination, reason));
    }
    auto const folder = TRY(std::move(*written));
    *state.last_export_folder.lock() = destination;
    LOG.info("[export] wrote {}", display(folder));
    return JsonReply::of(json::Value(display(folder)));
}

Result<JsonReply> pick_export_folder_command(AppState& state, Platform& platform)
{
    TRY(enabled_export_settings(state));
    auto const start = remembered_or_default_folder(state, *platform.paths);
    if (!platform.pickers)
        return JsonReply::null();
    auto const chosen = platform.pickers->pick_folder(start);
    if (!chosen)
        return JsonReply::null();
    *state.last_export_folder.lock() = *chosen;
    return JsonReply::of(json::Value(display(*chosen)));
}

// Reads the folder without the router, while a model answers too: a session being saved meanwhile
// is listed as it was before or after, and one pruned meanwhile is left out.
Result<JsonReply> list_sessions_command(AppState& state)
{
    return JsonReply::raw(serialize_session_list(scan_sessions(state.sessions_folder)));
}

Result<JsonReply> load_session_command(AppState& state, std::string const& session_id)
{
    // The id names a file in the sessions folder: checked before the store is asked.
    TRY(check_session_id(session_id));
    std::optional<Session> loaded;
    {
        std::scoped_lock lock(state.router_lock);
        loaded = state.router.session_store.load_session_file(session_id);
    }
    if (!loaded) {
        LOG.warn("[sessions] load {}: no longer on disk", session_id);
        return JsonReply::null();
    }
    adopt_loaded_session(state, *loaded);
    LOG.info("[sessions] loaded {} ({} turns, {} plan steps)", loaded->id, loaded->conversation.size(),
             loaded->plan_outline.size());
    return JsonReply::raw(serialize_session(*loaded));
}

Result<JsonReply> session_frame_command(AppState& state, std::string const& session_id,
                                        std::string const& frame, bool thumb)
{
    TRY(check_session_id(session_id));
    TRY(check_frame_name(frame));
    auto const& folder = state.sessions_folder;
    auto const path = folder / "frames" / session_id / frame;
    auto const mark = find_frame_mark(folder, session_id, frame);
    auto const thickness = overlay_thickness(state);
    auto const bytes = read_file_if_exists(path);
    if (!bytes || !*bytes) {
        LOG.warn("[sessions] frame not readable {}: {}", display(path),
                 bytes ? std::string("No such file or directory") : bytes.error().message());
        return JsonReply::null();
    }
    auto const& data = **bytes;
    auto const reply = TRY(session_frame_base64(
        std::span(reinterpret_cast<std::uint8_t const*>(data.data()), data.size()), mark, thickness, thumb));
    return JsonReply::of(json::Value(reply));
}

std::filesystem::path html_start_folder(Paths const& paths)
{
    return default_destination(paths) / "sessions";
}

Result<JsonReply> export_sessions_html_command(AppState& state, Platform& platform, Clock const& clock,
                                               std::vector<std::string> const& ids)
{
    if (!platform.pickers)
        return JsonReply::null();
    auto const folder = platform.pickers->pick_folder(html_start_folder(*platform.paths));
    if (!folder)
        return JsonReply::null();
    auto const& sessions_folder = state.sessions_folder;
    auto const thickness = overlay_thickness(state);
    std::vector<Session> sessions;
    for (auto const& entry : scan_sessions(sessions_folder)) {
        if (auto session = read_session_file(entry.file))
            sessions.push_back(std::move(*session));
    }
    if (!ids.empty()) {
        std::set<std::string> const wanted(ids.begin(), ids.end());
        std::erase_if(sessions, [&](Session const& s) { return !wanted.contains(s.id.to_string()); });
    }
    // Like the folder export, the writing is given up once the folder has taken no step for the
    // stall limit; the pages it replaced by then are whole, the others as they were.
    auto written = run_unless_stalled<Result<std::uint64_t>>(
        clock, EXPORT_STALL_LIMIT,
        [folder = *folder, sessions = std::move(sessions), sessions_folder, thickness](StallWatch& watch) {
            return write_html_export(folder, sessions, sessions_folder, thickness, system_time_now(), watch);
        });
    if (!written) {
        auto const reason = unfinished_reason(written.error());
        LOG.warn("[sessions] {} gave no answer: {}", display(*folder), reason);
        return std::unexpected(cannot_write(*folder, reason));
    }
    auto const count = TRY(std::move(*written));
    LOG.info("[sessions] exported {} session(s) to {}", count, display(*folder));
    return JsonReply::raw(
        fmt::format(R"({{"folder":{},"count":{}}})", json::quoted(display(*folder)), count));
}

Result<std::string> read_session_page(std::filesystem::path const& path)
{
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    if (!error && size > MAX_IMPORT_BYTES)
        return fail("could not read the file: larger than 256 MiB");
    auto const text = read_file_if_exists(path);
    if (!text)
        return fail("could not read the file: {}", text.error().message());
    if (!*text)
        return fail("could not read the file: No such file or directory (os error 2)");
    if ((*text)->size() > MAX_IMPORT_BYTES)
        return fail("could not read the file: larger than 256 MiB");
    if (!unicode::is_valid_utf8(**text))
        return fail("could not read the file: stream did not contain valid UTF-8");
    return std::move(**text);
}

// `say_waiting` runs once when a model request holds the router after the file was read.
Result<JsonReply> open_session_file_command(AppState& state, Platform& platform,
                                            std::function<void()> const& say_waiting)
{
    if (!platform.pickers)
        return JsonReply::null();
    auto const path = platform.pickers->pick_file("html", html_start_folder(*platform.paths));
    if (!path)
        return JsonReply::null();
    auto const page = TRY(read_session_page(*path));
    auto imported = import_session_html(page);
    if (!imported) {
        if (imported.error().is<NotASessionPage>())
            LOG.info("[sessions] {} is not a session file", json::quoted_for_message(display(*path)));
        return std::unexpected(imported.error());
    }
    {
        std::unique_lock lock(state.router_lock, std::try_to_lock);
        if (!lock.owns_lock()) {
            say_waiting();
            lock.lock();
        }
        auto& store = state.router.session_store;
        // The imported session becomes current unsaved, and the next request saves it under its
        // id: a stored session of that id would lose its later turns and pictures. It gets a
        // fresh id instead.
        std::error_code error;
        if (std::filesystem::exists(session_file_path(store.sessions_folder(), imported->session.id),
                                    error)) {
            auto const fresh = Uuid::new_v4();
            LOG.info("[sessions] import: session {} is stored already; the imported copy becomes {}",
                     imported->session.id, fresh);
            imported->session.id = fresh;
        }
        store.set_current_session(clone_session(imported->session));
    }
    adopt_loaded_session(state, imported->session);
    return JsonReply::raw(opened_session_reply(*imported));
}

} // namespace

void adopt_loaded_session(AppState& state, Session const& session)
{
    reset_export_record(*state.export_record.lock());
    {
        auto target = state.target_window.lock();
        target->current_session_id = session.id.to_string();
        target->replace_plan({});
        target->last_state_summary =
            session.current_state_summary ? session.current_state_summary->summary_text : std::string();
        target->followed_hwnd.reset();
        target->element_snapshot.reset();
        target->last_needs_input = false;
    }
    state.tracker->clicks.reset_click_state();
}

void start_new_session(AppState& state)
{
    reset_export_record(*state.export_record.lock());
    {
        auto target = state.target_window.lock();
        target->current_session_id.reset();
        target->replace_plan({});
        target->last_state_summary.clear();
        target->rejected_steps.clear();
        target->followed_hwnd.reset();
        state.tracker->clicks.reset_click_state();
    }
    state.learned_notes.reset_pending();
    std::unique_lock lock(state.router_lock, std::try_to_lock);
    if (lock.owns_lock())
        state.router.session_store.drop_current_session();
}

void add_history_commands(CommandTable& table, Platform& platform, Clock const& clock)
{
    // In order with `new_session`, which empties the record it reports on.
    table.add_ordered("export_status",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          return export_status_command(*state, *platform.paths);
                      });
    // Taken in order with the other commands: the record as it is now, redacted as asked, so that a
    // `new_session` sent after the export cannot empty it first. Creating the folders and decoding,
    // drawing and encoding many pictures then runs as a task of its own, which neither holds the
    // export lock nor keeps later commands waiting.
    table.add_prepared_task(
        "export_session",
        [&platform, &clock](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto const args = TRY(read_export_args(invocation));
            auto state = TRY(require_app_state(app, invocation.command));
            auto prepared = TRY(prepare_export(*state, *platform.paths, args));
            return CommandTable::TaskBody([state, &clock, prepared = std::move(prepared)]() mutable {
                return write_prepared_export(*state, clock, std::move(prepared));
            });
        });
    table.add_task("pick_export_folder",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       return pick_export_folder_command(*state, platform);
                   });
    table.add_task("list_sessions", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        return list_sessions_command(*state);
    });
    table.add_task("load_session", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto const id = TRY(text_command_arg(invocation.args, invocation.command, "sessionId"));
        auto state = TRY(require_app_state(app, invocation.command));
        return load_session_command(*state, id);
    });
    table.add_task("session_frame", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto const id = TRY(text_command_arg(invocation.args, invocation.command, "sessionId"));
        auto const frame = TRY(text_command_arg(invocation.args, invocation.command, "frame"));
        auto const thumb = TRY(typed_command_arg<bool>(invocation.args, invocation.command, "thumb"));
        auto state = TRY(require_app_state(app, invocation.command));
        return session_frame_command(*state, id, frame, thumb);
    });
    // In order with the commands sent before it: an export sent earlier has copied the record before
    // it is emptied. It only takes short locks and tries the router's.
    table.add_ordered("new_session", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        start_new_session(*state);
        return JsonReply::null();
    });
    table.add_sync("session_keep_count", [](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(json::Value(SESSION_KEEP_COUNT));
    });
    table.add_task("export_sessions_html",
                   [&platform, &clock](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto const ids = TRY(typed_command_arg<std::vector<std::string>>(
                           invocation.args, invocation.command, "ids"));
                       auto state = TRY(require_app_state(app, invocation.command));
                       return export_sessions_html_command(*state, platform, clock, ids);
                   });
    table.add_task("open_session_file",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       return open_session_file_command(*state, platform, [&] {
                           app.emit_to(invocation.window_label, SESSION_FILE_WAITING_EVENT, "null");
                       });
                   });
}

} // namespace korivane
