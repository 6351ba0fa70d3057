/*
 * Registers the panel's commands for pack starters and learned guides. Each body reads its
 * arguments if it takes any, then fetches the application state, and hands both to the pack
 * functions together with the platform port they need. A failing TRY ends the body with that
 * error, so nothing after it runs.
 */
#include "app/pack_commands.h"

#include "app/app_state.h"
#include "app/command_args.h"
#include "packs/pack_commands.h"

namespace korivane {

void add_pack_commands(CommandTable& table, Platform& platform)
{
    table.add_ordered(
        "get_pack_starters", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto window = TRY(typed_command_arg<WindowId>(invocation.args, invocation.command, "hwnd"));
            auto state = TRY(require_app_state(app, invocation.command));
            // The starters arrive as a JSON value that still has to be serialized, unlike the
            // guide summaries below, which are already text and go out raw.
            return JsonReply::of(
                json::Value(pack_starters_for_window(state->packs, *platform.windows, window)));
        });
    table.add_ordered(
        "list_learned_guides", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            auto state = TRY(require_app_state(app, invocation.command));
            return JsonReply::raw(learned_guide_summaries_json(state->learned_notes.summaries()));
        });
    table.add_ordered("open_learned_guide",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto exe = TRY(text_command_arg(invocation.args, invocation.command, "exe"));
                          auto state = TRY(require_app_state(app, invocation.command));
                          // The null reply is reached only if opening succeeded; a failure becomes
                          // the command's error.
                          TRY(open_learned_guide(state->learned_notes, *platform.launcher, exe));
                          return JsonReply::null();
                      });
    table.add_ordered("delete_learned_guide",
                      [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          auto exe = TRY(text_command_arg(invocation.args, invocation.command, "exe"));
                          auto state = TRY(require_app_state(app, invocation.command));
                          // Deleting is given the platform's trash port, where opening gets the
                          // launcher.
                          TRY(delete_learned_guide(state->learned_notes, *platform.trash, exe));
                          return JsonReply::null();
                      });
}

} // namespace korivane
