/*
 * Builds the one command table the program's pages call into, by letting each feature's add
 * function register its commands on it. The Blender add-on commands are defined here; the others
 * come from their own modules. Most receive the platform by reference, and the bodies defined here
 * keep that reference for as long as the table lives.
 */
#include "app/program_commands.h"

#include "app/app_state.h"
#include "app/account_commands.h"
#include "app/build_commands.h"
#include "app/command_args.h"
#include "app/desktop_commands.h"
#include "app/diagnostics_commands.h"
#include "app/history_commands.h"
#include "app/guide_command.h"
#include "app/pack_commands.h"
#include "app/panel_run_choices.h"
#include "app/settings_commands.h"
#include "app/target_window_commands.h"
#include "app/usage_commands.h"
#include "packs/blender_addon.h"

namespace korivane {

namespace {

// Both read the pack list and the file system, and the status may wait for the bridge: they run
// off the main thread.
void add_blender_addon_commands(CommandTable& table, Platform& platform)
{
    table.add_ordered("blender_addon_status",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          // The window argument is read before the state, so an unreadable hwnd is
                          // reported even while the state is unavailable.
                          auto window =
                              TRY(typed_command_arg<WindowId>(invocation.args, invocation.command, "hwnd"));
                          auto state = TRY(require_app_state(app, invocation.command));
                          // The call is not wrapped in TRY: what it returns is converted to JSON
                          // text and becomes the reply itself.
                          return JsonReply::raw(to_json_text(
                              blender_addon_status(*platform.env, *platform.windows, state->packs, window)));
                      });
    table.add_ordered("install_blender_addon",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto window =
                              TRY(typed_command_arg<WindowId>(invocation.args, invocation.command, "hwnd"));
                          auto state = TRY(require_app_state(app, invocation.command));
                          // Takes the same ports, pack list and window as the status command, so
                          // both work from the same inputs for a given hwnd.
                          return JsonReply::raw(to_json_text(
                              install_blender_addon(*platform.env, *platform.windows, state->packs, window)));
                      });
}

} // namespace

std::shared_ptr<CommandTable> make_program_commands(Platform& platform,
                                                    std::shared_ptr<OverlayReadiness> readiness)
{
    auto commands = std::make_shared<CommandTable>();
    // The readiness pointer is moved away here, so later lines must not use it; a further command
    // group that needs it would require a copy taken first.
    add_window_startup_commands(*commands, std::move(readiness));
    // The memory is created once per table and held by the panel commands, so remembered choices
    // last as long as the table and a second table would start without them.
    add_panel_run_commands(*commands, std::make_shared<PanelRunMemory>());
    add_build_commands(*commands, *platform.env);
    add_settings_commands(*commands, platform);
    add_usage_commands(*commands);
    add_desktop_commands(*commands, platform);
    add_pack_commands(*commands, platform);
    add_diagnostics_commands(*commands, platform);
    add_blender_addon_commands(*commands, platform);
    add_target_window_commands(*commands, platform);
    add_history_commands(*commands, platform);
    add_account_commands(*commands);
    add_guide_command(*commands, platform);
    add_step_commands(*commands, platform);
    add_probe_commands(*commands, platform);
    return commands;
}

} // namespace korivane
