#include "app/settings_commands.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "app/router_handover.h"
#include "credvault/vault.h"
#include "platform/env.h"
#include "settings/config.h"
#include "settings/env_file.h"
#include "util/json/source.h"
#include "util/log.h"
#include "util/ordered_turns.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

std::string bool_text(bool value)
{
    return value ? "true" : "false";
}

bool holds_line_break_or_nul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The six key fields, paired with their configuration keys in save order.
std::array<std::pair<std::string_view, std::string const*>, 6> api_key_fields(SettingsPayload const& payload)
{
    return { {
        { "ANTHROPIC_API_KEY", &payload.anthropic_api_key },
        { "GEMINI_API_KEY", &payload.gemini_api_key },
        { "OPENAI_API_KEY", &payload.openai_api_key },
        { "DEEPSEEK_API_KEY", &payload.deepseek_api_key },
        { "QWEN_API_KEY", &payload.qwen_api_key },
        { "CUSTOM_API_KEY", &payload.custom_api_key },
    } };
}

// `.env`, its `.env.tmp` and the environment port belong to the whole process. Two saves at
// once (the panel sending a second save before the first has answered) would truncate each other's
// `.env.tmp`, fail the slower rename, and leave the file, the environment and the router holding
// different settings. So saves take turns, one at a time and in the order they took their places:
// the page takes the last save it sent as the one stored, which a lock that lets whichever waiter
// wakes first go ahead would not keep. A save never waits for the router's lock in its turn.
OrderedTurns& settings_save_turns()
{
    static OrderedTurns turns;
    return turns;
}

// The pages say a refused read or save in the user's language and may leave its reason out, which
// the log keeps. A reason may quote a value that was sent, such as a key pasted into the wrong field:
// the log leaves those out.
Result<JsonReply> logged_if_refused(std::string_view command, Result<JsonReply> answer)
{
    if (!answer)
        LOG.warn("[settings] {} refused: {}", command, json::without_found_values(answer.error().render()));
    return answer;
}

CommandTable::SyncBody logging_refusals(CommandTable::SyncBody body)
{
    return [body = std::move(body)](Invocation const& invocation, AppHandle& app) {
        return logged_if_refused(invocation.command, body(invocation, app));
    };
}

// A refused save's reason, followed by a word on each key it could not put back: the vault keeps the
// refused save's key, which the next start reads where `.env` names the vault.
Error with_keys_left(Error reason, std::span<KeyLeftStored const> left)
{
    if (left.empty())
        return reason;
    std::string text = reason.render();
    for (auto const& [key, added] : left) {
        if (added)
            text += fmt::format("; the new {} could not be removed from the keyring and stays there", key);
        else
            text += fmt::format("; the earlier {} could not be put back in the keyring, so the next start "
                                "will use the newer key",
                                key);
    }
    return Error(std::move(text));
}

// Stores the keys in the vault and writes `.env` with the pairs, adding one for each key. A save that
// ends before `.env` is written stores nothing: `.env` still names the vault for the keys it held,
// and the next start would read the refused save's keys beside the older save's settings. So until
// then every key stored is put back, whether the save ends on an error or an exception, and a key the
// store would not put back is named in the refusal.
Result<void> store_keys_and_env(SettingsPayload const& payload, std::vector<EnvPair>& pairs,
                                SaveSettingsTargets const& targets)
{
    ApiKeysStored stored(targets.vault);
    try {
        for (auto const& [key, field] : api_key_fields(payload)) {
            auto const api_key = unicode::trim(*field);
            // An empty field never removes a stored key, and the marker means "keep what is stored".
            if (api_key.empty() || api_key == VAULT_MARKER)
                continue;
            if (stored.store(key, api_key))
                pairs.emplace_back(std::string(key), std::string(VAULT_MARKER));
            else
                pairs.emplace_back(std::string(key), std::string(api_key));
        }
        if (auto rewritten = rewrite_env_file(targets.env_path, pairs); !rewritten)
            return std::unexpected(with_keys_left(std::move(rewritten.error()), stored.put_back()));
    } catch (std::exception const& thrown) {
        // The command table answers the exception's text; it names the keys left changed as well.
        auto const left = stored.put_back();
        if (left.empty())
            throw;
        throw std::runtime_error(with_keys_left(Error(thrown.what()), left).render());
    }
    stored.commit();
    return {};
}

// Checks the payload, then waits for the save's turn and stores it; the turn ends as `place` goes.
Result<void> save_settings_in_turn(SettingsPayload const& payload, SaveSettingsTargets const& targets,
                                   OrderedTurns::Place place)
{
    auto pairs = settings_env_pairs(payload);

    // `.env` holds one entry per line and has no escapes: a value with a line break would turn
    // its remainder into entries of its own (SUPABASE_URL=… for instance) at the next start.
    // Such a payload is refused whole, before the vault or any file is touched.
    for (auto const& [key, value] : pairs) {
        if (holds_line_break_or_nul(value))
            return fail("invalid settings: the value of {} holds a line break or NUL character", key);
    }
    for (auto const& [key, field] : api_key_fields(payload)) {
        if (holds_line_break_or_nul(unicode::trim(*field)))
            return fail("invalid settings: the value of {} holds a line break or NUL character", key);
    }

    place.wait_turn();
    TRY(store_keys_and_env(payload, pairs, targets));
    for (auto const& [key, value] : pairs)
        (void)targets.env.set(key, value); // checked above: no value holds a NUL
    auto config = load_ai_config(targets.env_path, targets.env, targets.vault);
    if (targets.keep_saved_look)
        targets.keep_saved_look(overlay_look_of(config));
    // Read back at once, while a model exchange may still hold the router for a long time: a page
    // that reads the settings now gets what `.env` holds, never the settings this save replaced.
    if (targets.keep_settings_in_force)
        targets.keep_settings_in_force(config);
    if (targets.hand_to_router)
        targets.hand_to_router(std::move(config));
    if (targets.set_tts_voice)
        targets.set_tts_voice(payload.tts_voice);
    if (targets.emit_overlay_theme)
        targets.emit_overlay_theme(payload.overlay_color, payload.overlay_thickness,
                                   payload.subtitle_enabled);
    return {};
}

Result<void> save_payload_argument_in_turn(json::Value const& args, SaveSettingsTargets const& targets,
                                           OrderedTurns::Place place)
{
    auto payload = TRY(read_command_argument(args, "save_settings", "payload", settings_payload_from_value));
    return save_settings_in_turn(payload, targets, std::move(place));
}

// The `save_settings` command in the turn that `place` holds.
Result<JsonReply> save_settings_invoked(Platform& platform, Invocation const& invocation, AppHandle& app,
                                        OrderedTurns::Place place)
{
    auto state = TRY(require_app_state(app, invocation.command));
    auto const vault = make_credential_vault(platform);
    SaveSettingsTargets const targets {
        .env_path = state->env_path,
        .env = *platform.env,
        .vault = vault,
        .hand_to_router =
            [&state](AiConfig config) {
                state->router_handover.keep_settings(std::move(config));
                hand_over_soon(state);
            },
        .set_tts_voice =
            [&state](std::string voice) {
                (void)state->speech_sender.send(TtsSetVoice { std::move(voice) });
            },
        .emit_overlay_theme =
            [&app](std::string_view color, std::uint32_t thickness, bool subtitle_enabled) {
                app.emit_all("overlay:theme", overlay_theme_json(color, thickness, subtitle_enabled));
            },
        .keep_saved_look =
            [&state](OverlayLook look) { state->tracker->overlay.keep_saved_look(std::move(look)); },
        .keep_settings_in_force =
            [&state](AiConfig const& config) { *state->settings_in_force.lock() = config; },
    };
    TRY(save_payload_argument_in_turn(invocation.args, targets, std::move(place)));
    return JsonReply::null();
}

} // namespace

bool developer_mode_from_env(Env const& env)
{
    auto value = env.get("KORIVANE_DEV");
    return value && (*value == "1" || *value == "true");
}

std::string get_settings(AiConfig const& in_force, Env const& env)
{
    return settings_payload_serialize(settings_payload_from_config(in_force, developer_mode_from_env(env)));
}

std::string get_default_settings(Env const& env)
{
    return settings_payload_serialize(
        settings_payload_from_config(default_ai_config(), developer_mode_from_env(env)));
}

std::vector<std::pair<std::string, std::string>> settings_env_pairs(SettingsPayload const& p)
{
    auto const min_cells = std::clamp<std::uint32_t>(p.autopilot_min_cells, 4, 200);
    return {
        { "API_PROVIDER", p.api_provider },
        { "ANTHROPIC_MODEL", p.anthropic_model },
        { "ANTHROPIC_FAST_MODEL", p.anthropic_fast_model },
        { "REASONING_EFFORT", p.reasoning_effort },
        { "GEMINI_MODEL", p.gemini_model },
        { "GEMINI_FAST_MODEL", p.gemini_fast_model },
        { "OLLAMA_BASE_URL", p.ollama_base_url },
        { "OLLAMA_MODEL", p.ollama_model },
        { "OPENAI_MODEL", p.openai_model },
        { "DEEPSEEK_MODEL", p.deepseek_model },
        { "QWEN_MODEL", p.qwen_model },
        { "QWEN_BASE_URL", p.qwen_base_url },
        { "CUSTOM_MODEL", p.custom_model },
        { "CUSTOM_BASE_URL", p.custom_base_url },
        { "MANAGED_TIER", p.managed_tier },
        { "OVERLAY_COLOR", p.overlay_color },
        { "OVERLAY_THICKNESS", fmt::format("{}", p.overlay_thickness) },
        { "SUBTITLE_ENABLED", bool_text(p.subtitle_enabled) },
        { "AUTO_ADVANCE", bool_text(p.auto_advance) },
        { "AUTOPILOT_MIN_CELLS", fmt::format("{}", min_cells) },
        { "TTS_ENABLED", bool_text(p.tts_enabled) },
        { "TTS_VOICE", p.tts_voice },
        { "VOICE_INPUT_ENABLED", bool_text(p.voice_input_enabled) },
        { "VOICE_LANGUAGE", p.voice_language },
        { "UI_LANGUAGE", p.ui_language },
        { "HOTKEY_NEXT", p.hotkey_next },
        { "HOTKEY_WRONG", p.hotkey_wrong },
        { "HOTKEY_PAUSE", p.hotkey_pause },
        { "HOTKEY_ICON", p.hotkey_icon },
        { "HOTKEY_TALK", p.hotkey_talk },
        { "DEBUG_SCREENSHOT_ENABLED", bool_text(p.debug_screenshot_enabled) },
        { "DEBUG_DIAGNOSTICS_ENABLED", bool_text(p.debug_diagnostics_enabled) },
        { "DEBUG_LOG_FILES_ENABLED", bool_text(p.debug_log_files_enabled) },
        { "TRAINING_CAPTURE_ENABLED", bool_text(p.training_capture_enabled) },
        { "TASK_SUGGESTIONS", bool_text(p.task_suggestions) },
        { "SESSION_EXPORT_ENABLED", bool_text(p.session_export_enabled) },
        { "SESSION_SCREENSHOTS", bool_text(p.session_screenshots) },
        { "LOG_REQUEST_TEXT", bool_text(p.log_request_text) },
    };
}

Result<void> save_settings(SettingsPayload const& payload, SaveSettingsTargets const& targets)
{
    return save_settings_in_turn(payload, targets, settings_save_turns().take_place());
}

Result<void> save_settings_command(json::Value const& args, SaveSettingsTargets const& targets)
{
    return save_payload_argument_in_turn(args, targets, settings_save_turns().take_place());
}

OverlayLook overlay_look_of(AiConfig const& config)
{
    return OverlayLook { config.overlay_color, config.overlay_thickness, config.subtitle_enabled,
                         config.debug_diagnostics_enabled };
}

std::string overlay_theme_json(std::string_view color, std::uint32_t thickness, bool subtitle_enabled)
{
    return fmt::format(R"({{"color":{},"thickness":{},"subtitle_enabled":{}}})",
                       JsonReply::dump_lenient(std::string(color)), thickness, subtitle_enabled);
}

void add_settings_commands(CommandTable& table, Platform& platform)
{
    table.add_task(
        "get_settings",
        logging_refusals([&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto state = TRY(require_app_state(app, invocation.command));
            return JsonReply::raw(get_settings(state->settings_in_force.snapshot(), *platform.env));
        }));
    table.add_task("get_default_settings", [&platform](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::raw(get_default_settings(*platform.env));
    });
    // A save takes its place among the saves in its turn on the ordered queue, that is in the order
    // the saves were sent, and is stored in that place's turn on the task pool. Waiting for its turn
    // there, it keeps neither the queue nor the reads above waiting.
    table.add_prepared_task(
        "save_settings",
        [&platform](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            return CommandTable::TaskBody(
                [&platform, invocation, &app,
                 place = settings_save_turns().take_place()]() mutable -> Result<JsonReply> {
                    return logged_if_refused(
                        invocation.command,
                        save_settings_invoked(platform, invocation, app, std::move(place)));
                });
        });
}

} // namespace korivane
