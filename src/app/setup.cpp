#include "app/setup.h"

#include <system_error>

#include "account/hosted_account.h"
#include "app/data_folder.h"
#include "app/settings_commands.h"
#include "credvault/vault.h"
#include "guide/target_window.h"
#include "packs/learning.h"
#include "packs/pack.h"
#include "settings/env_file.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

SessionStore open_session_store(std::filesystem::path const& data_dir, Trash& trash)
{
    std::error_code ignored;
    auto folder = std::filesystem::absolute(data_dir / "sessions", ignored);
    std::filesystem::create_directories(folder, ignored);
    SessionStore store(folder, trash);
    store.prune_sessions(SESSION_KEEP_COUNT);
    return store;
}

// The user's packs come first, then the shipped ones; the learned guides live beside the user's packs.
void load_packs_and_guides(AppState& state, Platform& platform, std::filesystem::path const& data_dir,
                           bool learned_notes_on)
{
    auto const packs_dir = data_dir / "packs";
    auto const resource_dir = platform.paths->resource_dir();
    state.packs = load_packs(packs_dir, resource_dir ? std::optional(*resource_dir / "packs") : std::nullopt);
    auto const learned_dir = packs_dir / "learned";
    state.learned_notes.open(learned_notes_on ? learned_load_all(learned_dir) : learned_disabled(learned_dir));
}

} // namespace

std::filesystem::path prepare_data_dir(Paths const& paths)
{
    auto dir = paths.data_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (paths.isolated_data_dir())
        LOG.info("[data] isolated data folder: {} (KORIVANE_DATA_DIR)", dir.string());
    return dir;
}

std::shared_ptr<AppState> load_app_state(Platform& platform, std::filesystem::path const& data_dir,
                                         std::shared_ptr<TrackingServices> tracking)
{
    auto speech_sender = spawn_tts_thread(*platform.speech);
    auto env_path = data_dir / ".env";

    auto const vault = make_credential_vault(platform);
    migrate_env_keys_to_vault(env_path, vault);
    auto config = load_ai_config(env_path, *platform.env, vault);
    if (!config.tts_voice.empty())
        (void)speech_sender.send(TtsSetVoice { config.tts_voice });

    auto usage = load_usage_ledger(data_dir / "usage.json");
    auto sessions = open_session_store(data_dir, *platform.trash);
    migrate_stored_session(data_dir / SUPABASE_SESSION_FILE, vault);
    auto sign_in = std::make_shared<HostedSignIn>(HostedSignIn::Storage {
        data_dir, *platform.secret_store, platform.paths->isolated_data_dir().has_value() });

    std::string const provider = config.api_provider;
    bool const learned_notes_on = config.learned_notes;
    auto state = std::make_shared<AppState>(create_router(std::move(config), std::move(usage),
                                                          std::move(sessions), sign_in, *platform.ocr_engine),
                                            std::move(tracking));
    LOG.info("AiRouter ready (provider: {})", provider);
    state->speech_sender = std::move(speech_sender);
    state->env_path = std::move(env_path);
    state->stored_session_path = data_dir / SUPABASE_SESSION_FILE;
    state->hosted_session = std::move(sign_in);
    state->tracker->overlay.keep_saved_look(overlay_look_of(state->router.config));
    load_packs_and_guides(*state, platform, data_dir, learned_notes_on);
    return state;
}

void settle_data_folder(Paths const& paths, std::filesystem::path const& data_dir)
{
    if (!paths.isolated_data_dir()) {
        if (auto legacy = paths.legacy_data_dir())
            migrate_legacy_data(*legacy, data_dir);
    }
    clean_old_debug_files(data_dir, std::filesystem::file_time_type::clock::now());
}

void setup_app(AppHandle& app, SetupContext const& context)
{
    // The tracker's window events reach the application through this handle, kept for the run.
    context.tracking->tracker.attach_app([&app, &platform = context.platform] {
        if (auto state = app.state().get<AppState>())
            refresh_target_window(flow_context(*state, app, platform));
    });
    // A page that (re)starts draws nothing until it is sent something: it gets what is drawn again.
    // Laying it out reads the monitors, which the main thread that answers the page does not wait for.
    context.overlay_readiness->on_page_alive([tracking = std::weak_ptr(context.tracking)] {
        spawn_task([tracking] {
            if (auto alive = tracking.lock())
                alive->overlay.page_ready();
        });
    });
    // A page that starts again waits a moment for the panel's working look; when none comes, it
    // draws in the look the user saved, which its sign of life is answered with.
    context.overlay_readiness->answer_page_alive_with([tracking = std::weak_ptr(context.tracking)] {
        auto alive = tracking.lock();
        auto const look = alive ? alive->overlay.saved_look() : std::nullopt;
        return look ? JsonReply::raw(to_json(*look)) : JsonReply::null();
    });
    start_panel_task(app);
    start_overlay_task(app, context.overlay_readiness);
    auto data_dir = prepare_data_dir(*context.platform.paths);
    spawn_task(
        [&app, &platform = context.platform, tracking = context.tracking, data_dir = std::move(data_dir)] {
            // Nothing above a pool task catches. Without the state every page keeps waiting, so a
            // failure here is at least said in the log.
            try {
                settle_data_folder(*platform.paths, data_dir);
                app.state().manage(load_app_state(platform, data_dir, tracking));
            } catch (std::exception const& error) {
                LOG.error("[startup] loading the application state failed: {}", error.what());
            }
        });
}

} // namespace korivane
