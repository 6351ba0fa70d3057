/*
 * Connects the panel's commands for targets, monitors and the overlay to the guide and desktop
 * code. A handler that works on the target or the overlay fetches the application state, reads its
 * arguments if it has some, and passes a flow context built from state, application handle and
 * platform to one function. The two list commands use the platform alone. TRY ends a handler at
 * the first error, which becomes the command's answer, so a refused argument leaves the target as
 * it was.
 */
#include "app/target_window_commands.h"

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "desktop/monitors.h"
#include "desktop/window_list.h"
#include "guide/overlay_drawing.h"
#include "guide/target_window.h"
#include "platform/platform.h"
#include "util/json/json.h"

namespace korivane {
namespace {

// The window reads and the window manager's answers are display-server round trips (a restore
// waits for the window to come back), so every entry runs off the main thread, in the order the
// panel sent them: a pin that waits for its window finishes before the unpin sent after it.
void add_pin_commands(CommandTable& table, Platform& platform)
{
    table.add_ordered(
        "pin_target_window", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto state = TRY(require_app_state(app, invocation.command));
            // `hwnd` is required: when it can't be read, the command fails here and nothing is
            // pinned.
            auto window = TRY(typed_command_arg<CommandIndex>(invocation.args, invocation.command, "hwnd"));
            return JsonReply::of(pin_target_window(flow_context(*state, app, platform), window.value));
        });
    table.add_ordered("pin_full_screen_target",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          // The index may be left out, which reaches the pin as nullopt. Presence
                          // is tested, not the value, so a `monitorIndex` of 0 is passed on as 0
                          // and doesn't count as absent.
                          auto index = TRY(optional_command_arg<CommandIndex>(
                              invocation.args, invocation.command, "monitorIndex"));
                          pin_full_screen_target(flow_context(*state, app, platform),
                                                 index ? std::optional(index->value) : std::nullopt);
                          return JsonReply::null();
                      });
    table.add_ordered("unpin_target_window",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          unpin_target_window(flow_context(*state, app, platform));
                          return JsonReply::null();
                      });
    table.add_ordered("focus_target_window",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          focus_target_window(flow_context(*state, app, platform));
                          return JsonReply::null();
                      });
    table.add_ordered("get_shared_app_info",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto state = TRY(require_app_state(app, invocation.command));
                          auto const info = get_shared_app_info(flow_context(*state, app, platform));
                          // Having no shared app is a normal answer, not an error: the page gets
                          // null and must expect it.
                          if (!info)
                              return JsonReply::null();
                          return JsonReply::raw(target_window_payload_json(*info));
                      });
}

// Neither handler asks for the application state, so both lists can be answered while start-up is
// still loading it. Being ordered entries, they also keep their place behind a pin or unpin sent
// earlier.
void add_desktop_list_commands(CommandTable& table, Platform& platform)
{
    table.add_ordered("list_target_windows", [&platform](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::raw(json::to_compact(list_windows(*platform.windows)));
    });
    table.add_ordered("list_monitors", [&platform](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::raw(json::to_compact(list_displays(*platform.displays)));
    });
}

// These two are registered as plain tasks, outside the order the pin commands keep among
// themselves, so don't count on a clear finishing before a pin that is sent after it.
void add_overlay_commands(CommandTable& table, Platform& platform)
{
    table.add_task("clear_overlay",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       // TRY hands a failure to the page and drops the success value, so a null
                       // reply means that the overlay call succeeded.
                       TRY(clear_overlay(flow_context(*state, app, platform)));
                       return JsonReply::null();
                   });
    table.add_task("restore_overlay",
                   [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       auto state = TRY(require_app_state(app, invocation.command));
                       TRY(restore_overlay(flow_context(*state, app, platform)));
                       return JsonReply::null();
                   });
}

} // namespace

// The handlers capture the platform by reference and use it at each call, long after this function
// has returned.
void add_target_window_commands(CommandTable& table, Platform& platform)
{
    add_pin_commands(table, platform);
    add_desktop_list_commands(table, platform);
    add_overlay_commands(table, platform);
}

} // namespace korivane
