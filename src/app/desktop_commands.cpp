#include "app/desktop_commands.h"

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "app/panel_dock.h"
#include "capture/own_windows.h"
#include "desktop/held_keys.h"
#include "desktop/panel_chrome.h"
#include "gfx/rect_json.h"
#include "platform/platform.h"
#include "speech/tts_thread.h"
#include "speech/tts_voice.h"

namespace korivane {
namespace {

void add_speech_commands(CommandTable& table)
{
    // Only queues the request for the speech thread, so it may run on the main thread.
    table.add_sync("speak", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto const& args = invocation.args;
        auto const& command = invocation.command;
        auto text = TRY(text_command_arg(args, command, "text"));
        auto lang = TRY(optional_command_arg<std::string>(args, command, "lang"));
        auto request_hint = TRY(optional_command_arg<std::string>(args, command, "requestHint"));
        auto fallback_locale = TRY(optional_command_arg<std::string>(args, command, "fallbackLocale"));
        auto state = TRY(require_app_state(app, command));
        queue_speech(state->speech_sender, std::move(text), std::move(lang), std::move(request_hint),
                     std::move(fallback_locale));
        return JsonReply::null();
    });
    // Waits up to three seconds for the speech thread, which may be busy synthesising.
    table.add_ordered("list_tts_voices",
                      [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          return JsonReply::raw(tts_voices_json(request_tts_voices(state->speech_sender)));
                      });
}

void add_held_keys_command(CommandTable& table, Platform& platform)
{
    // One display round trip per combination: kept off the main thread.
    table.add_ordered("combos_held_elsewhere",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto combos = TRY(typed_command_arg<std::vector<std::string>>(
                              invocation.args, invocation.command, "combos"));
                          // The probe answers the page even before start-up has registered the state;
                          // only the note for the next model request needs it, and no request can be
                          // under way before then.
                          if (auto state = app.state().get<AppState>())
                              return JsonReply::of(json::Value(
                                  probe_held_combos(*platform.hotkey_probe, state->held_combos, combos)));
                          HeldComboCache unregistered;
                          return JsonReply::of(
                              json::Value(probe_held_combos(*platform.hotkey_probe, unregistered, combos)));
                      });
}

void add_panel_border_command(CommandTable& table, Platform& platform)
{
    // Finding the panel asks the display server, which must not stall the main thread; the frame
    // itself belongs to the main thread, so the switch is posted back there.
    table.add_ordered(
        "set_panel_border", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto enabled = TRY(typed_command_arg<bool>(invocation.args, invocation.command, "enabled"));
            if (find_panel_window(*platform.windows))
                app.run_on_main([&app, enabled] {
                    if (auto frame = app.state().get<PanelFrame>())
                        set_panel_dwm_colors(*frame, enabled);
                });
            return JsonReply::null();
        });
}

void add_dock_commands(CommandTable& table, Platform& platform)
{
    // Placing a window waits for the window manager to carry the move out.
    table.add_ordered(
        "dock_panel", [&platform](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
            auto side = TRY(text_command_arg(invocation.args, invocation.command, "side"));
            auto width =
                TRY(optional_command_arg<std::uint32_t>(invocation.args, invocation.command, "width"));
            auto const docked = dock_panel(*platform.windows, *platform.displays, side, width);
            if (!docked)
                return JsonReply::null();
            return JsonReply::raw(dock_payload_json(*docked));
        });
    table.add_ordered(
        "dock_fill", [&platform](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
            auto window = TRY(typed_command_arg<CommandIndex>(invocation.args, invocation.command, "hwnd"));
            auto side = TRY(text_command_arg(invocation.args, invocation.command, "side"));
            auto const placed = dock_fill(*platform.windows, *platform.displays, window.value, side);
            if (!placed)
                return JsonReply::null();
            std::string out;
            write_rect(out, *placed);
            return JsonReply::raw(std::move(out));
        });
    table.add_ordered("dock_is_intact",
                      [&platform](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
                          auto side = TRY(text_command_arg(invocation.args, invocation.command, "side"));
                          return JsonReply::of(dock_is_intact(*platform.windows, *platform.displays, side));
                      });
    // Needs no application state: the target list shows the monitors before start-up has loaded it.
    table.add_ordered(
        "flash_monitor", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto index =
                TRY(optional_command_arg<CommandIndex>(invocation.args, invocation.command, "monitorIndex"));
            if (auto tracking = app.state().get<TrackingServices>())
                flash_monitor(tracking->overlay, *platform.displays,
                              index ? std::optional(index->value) : std::nullopt);
            return JsonReply::null();
        });
}

} // namespace

void add_desktop_commands(CommandTable& table, Platform& platform)
{
    add_speech_commands(table);
    add_held_keys_command(table, platform);
    add_panel_border_command(table, platform);
    add_dock_commands(table, platform);
}

} // namespace korivane
