#include "app/setup.h"

#include <system_error>

#include "credvault/vault.h"
#include "settings/env_file.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

std::unique_ptr<SessionStore> open_session_store(std::filesystem::path const& data_dir, Trash& trash)
{
    auto folder = std::filesystem::absolute(data_dir / "sessions");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto store = std::make_unique<SessionStore>(folder, trash);
    store->prune_sessions(SESSION_KEEP_COUNT);
    return store;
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

std::shared_ptr<AppState> load_app_state(Platform& platform, std::filesystem::path const& data_dir)
{
    auto state = std::make_shared<AppState>();
    state->speech_sender = spawn_tts_thread(*platform.speech);
    state->env_path = data_dir / ".env";
    state->stored_session_path = data_dir / SUPABASE_SESSION_FILE;

    auto const vault = make_credential_vault(platform);
    migrate_env_keys_to_vault(state->env_path, vault);
    auto config = load_ai_config(state->env_path, *platform.env, vault);
    if (!config.tts_voice.empty())
        (void)state->speech_sender.send(TtsSetVoice { config.tts_voice });

    auto usage = load_usage_ledger(data_dir / "usage.json");
    auto sessions = open_session_store(data_dir, *platform.trash);
    state->hosted_session = std::make_unique<HostedSignIn>(HostedSignIn::Storage {
        data_dir, *platform.secret_store, platform.paths->isolated_data_dir().has_value() });

    state->router = RouterSeat { std::move(config), std::move(usage), std::move(sessions) };
    return state;
}

void setup_app(AppHandle& app, SetupContext const& context)
{
    start_panel_task(app);
    start_overlay_task(app, context.overlay_readiness);
    auto data_dir = prepare_data_dir(*context.platform.paths);
    spawn_task([&app, &platform = context.platform, data_dir = std::move(data_dir)] {
        app.state().manage(load_app_state(platform, data_dir));
    });
}

} // namespace korivane
