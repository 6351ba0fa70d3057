#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "settings/settings_payload.h"
#include "tracking/overlay_payload.h"
#include "util/json/value.h"
#include "util/result.h"

namespace korivane {

struct AiConfig;
class CommandTable;
class CredentialVault;
class Env;
struct Platform;

// These bodies touch files and the secret store, which may block: run them on a worker thread,
// never on the GTK main thread.

// True when KORIVANE_DEV is exactly "1" or "true"; read afresh each time.
bool developer_mode_from_env(Env const& env);

// The settings in force as the payload's JSON text, from the copy that every save keeps current
// (the application state's `settings_in_force`): never waits for a model exchange.
std::string get_settings(AiConfig const& in_force, Env const& env);

// The built-in defaults as a payload's JSON text; takes no lock and reads no file.
std::string get_default_settings(Env const& env);

// What a settings save changes besides `.env`, the vault and the environment.
struct SaveSettingsTargets {
    std::filesystem::path env_path;
    Env& env;
    CredentialVault const& vault;
    // Hands the new configuration to the router: at once when it is free, else once the model
    // exchange under way lets it go. Never waits.
    std::function<void(AiConfig)> hand_to_router;
    // The saved voice, also when empty (which clears the preferred voice).
    std::function<void(std::string)> set_tts_voice;
    // The "overlay:theme" event: colour, thickness (unclamped) and the caption switch.
    std::function<void(std::string_view color, std::uint32_t thickness, bool subtitle_enabled)>
        emit_overlay_theme;
    // The overlay's look as the reloaded configuration gives it, kept for a page that starts again.
    std::function<void(OverlayLook)> keep_saved_look;
    // The reloaded configuration as the settings in force that the settings are read from; called
    // once `.env` holds it, before it is handed to the router.
    std::function<void(AiConfig const&)> keep_settings_in_force;
};

// The overlay's look that a configuration gives: the panel sends the same from these settings.
OverlayLook overlay_look_of(AiConfig const& config);

// The configuration pairs that a save writes: 38 settings in a fixed order (no API keys).
std::vector<std::pair<std::string, std::string>> settings_env_pairs(SettingsPayload const& payload);

// Persists and applies a payload read by settings_payload_from_value. Fails, before anything
// changes, on a value that cannot be kept as one `.env` line, and with the `.env` rewrite's error
// text (vault writes done by then stay). Saves run one at a time and in the order they were made
// (the `save_settings` command: in the order the saves were sent), waiting for the ones before them,
// so the last one is the one that `.env`, the environment, the settings in force and the router all
// hold. `.env`, the environment and the settings in force change together, at once; the router takes
// the new configuration when a model exchange under way has let go of it, and the save does not
// wait for that: a request that runs keeps the settings it started with.
Result<void> save_settings(SettingsPayload const& payload, SaveSettingsTargets const& targets);

// The dispatcher's form: reads the `payload` argument, then saves.
Result<void> save_settings_command(json::Value const& args, SaveSettingsTargets const& targets);

// The "overlay:theme" event's payload: {"color", "thickness", "subtitle_enabled"}.
std::string overlay_theme_json(std::string_view color, std::uint32_t thickness, bool subtitle_enabled);

// Registers `get_settings` and `get_default_settings` as tasks, and `save_settings` as a prepared task
// that takes its place among the saves in the order they were sent. A refusal is logged without the
// values it quotes. The platform must outlive the table.
void add_settings_commands(CommandTable& table, Platform& platform);

} // namespace korivane
