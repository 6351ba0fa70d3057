/*
 * Answers the panel's usage, model list and clipboard commands. The usage handlers share the
 * state's guarded ledger and lock it only while they roll, read or reset it. The clipboard command
 * settles its responder later, from a closure posted to the main thread.
 */
#include "app/usage_commands.h"

#include <memory>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "app/ollama_models.h"

namespace korivane {

std::string get_usage(Guarded<UsageLedger>& ledger, Clock const& clock)
{
    UsageReport report;
    {
        // One lock covers both the roll and the read, so no booking slips in between; rolling
        // first keeps an ended period out of the rows. The block ends before the JSON is built,
        // which keeps the lock short.
        auto const locked = ledger.lock();
        roll_usage_period(*locked, clock);
        report.rows = usage_rows(locked->models);
    }
    return usage_report_to_json(report);
}

std::string reset_usage(Guarded<UsageLedger>& ledger, Clock const& clock)
{
    // The temporary lock lives until the end of this statement, so it covers the whole reset.
    reset_usage_ledger(*ledger.lock(), clock);
    return "null";
}

void add_usage_commands(CommandTable& table)
{
    table.add_task("get_usage", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        return JsonReply::raw(get_usage(*state->usage_ledger));
    });
    table.add_task("reset_usage", [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        return JsonReply::raw(reset_usage(*state->usage_ledger));
    });
    table.add_task("list_ollama_models", [](Invocation const& invocation, AppHandle&) -> Result<JsonReply> {
        auto base_url = TRY(text_command_arg(invocation.args, invocation.command, "baseUrl"));
        auto names = TRY(list_ollama_models(base_url));
        return JsonReply::of(json::Value(names));
    });
    // GTK's clipboard belongs to the main thread, so the work is posted there rather than run on
    // the pool. Should the loop end first, the dropped responder still rejects the invocation.
    table.add_async("copy_text", [](Invocation invocation, Responder responder, AppHandle& app) {
        // Shared ownership lets the posted closure be copied even where a responder can only be
        // moved.
        auto pending = std::make_shared<Responder>(std::move(responder));
        app.run_on_main([pending, invocation = std::move(invocation), &app] {
            auto text = text_command_arg(invocation.args, invocation.command, "text");
            if (!text) {
                pending->reject(text.error().render());
                return;
            }
            // Both failure paths return after rejecting, so the responder is settled just once.
            if (auto placed = app.set_clipboard_text(*text); !placed) {
                pending->reject(placed.error().render());
                return;
            }
            pending->resolve(JsonReply::null());
        });
    });
}

} // namespace korivane
