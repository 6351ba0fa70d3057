/*
 * Registers the account commands and connects them to the application state. A command normally
 * runs as a task that looks up the state, builds a fresh set of account services from it, reads
 * its arguments and passes the outcome on as JSON or null. Google sign-in differs: its start takes
 * a ticket on the queue before the long work begins, and its cancel runs on the queue without
 * building services. Configuration is read under the short settings lock, and relay resets go
 * through the router handover, so nothing here takes the router lock itself.
 */
#include "app/account_commands.h"

#include "account/account_info.h"
#include "account/coins.h"
#include "account/email_sign_in.h"
#include "account/google_sign_in.h"
#include "account/session_commands.h"
#include "app/command_args.h"
#include "app/command_dispatcher.h"
#include "app/router_handover.h"

namespace korivane {

namespace {

using Body = std::function<Result<JsonReply>(AccountServices const&, Invocation const&, AppHandle&)>;

// A command that answers null once its work is done.
Result<JsonReply> null_when_done(Result<void> done)
{
    // A failure returns from here with its error, so the caller sees null only after success.
    TRY(std::move(done));
    return JsonReply::null();
}

// Passes on text that is already JSON, such as a finished account record; plain words would have
// to be encoded before they come here. An error goes through unchanged.
Result<JsonReply> raw_reply(Result<std::string> json_text)
{
    return JsonReply::raw(TRY(std::move(json_text)));
}

// Registers a task entry whose body gets the account services of the registered state.
void add_account_task(CommandTable& table, std::string name, Body body)
{
    table.add_task(
        std::move(name),
        [body = std::move(body)](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
            // Looked up when the command runs, not when it is registered, so the table can be
            // filled before start-up has loaded the state. A command that comes too early gets the
            // refusal from this line.
            auto state = TRY(require_app_state(app, invocation.command));
            // Built anew for this one call and destroyed when the body returns. The body gets it
            // by reference and must not keep that reference for later work.
            AccountServices const services = TRY(account_services(state));
            return body(services, invocation, app);
        });
}

// Adds the command's own name to the lookup, so that callers name just the key. The key must match
// the spelling the panel sends, as in "newPassword".
Result<std::string> text_arg(Invocation const& invocation, std::string_view key)
{
    return text_command_arg(invocation.args, invocation.command, key);
}

} // namespace

// Fails when either setting is absent, testing the URL first: with both missing, the error names
// SUPABASE_URL.
Result<BackendConfig> hosted_backend_config(Guarded<AiConfig>& settings_in_force)
{
    // One lock covers both reads, so a settings save in between can't pair the old URL with the
    // new key. It is released on return, before the caller can wait for the sign-in lock.
    auto const settings = settings_in_force.lock();
    if (!settings->supabase_url)
        return fail("SUPABASE_URL not configured");
    if (!settings->supabase_anon_key)
        return fail("SUPABASE_ANON_KEY not configured");
    return BackendConfig { *settings->supabase_url, *settings->supabase_anon_key };
}

Result<AccountServices> account_services(std::shared_ptr<AppState> const& state, Clock const& clock)
{
    // Made first, so a client that can't be set up ends the call before the rest is put together.
    http::HttpClient http = TRY(account_http_client());
    // Both callbacks hold the shared state, which keeps it alive as long as they exist. The
    // configuration is fetched when the callback is called, so a save made after this point is
    // still seen. The hosted session must already be set, since it is dereferenced here.
    return AccountServices {
        .backend_config = [state] { return hosted_backend_config(state->settings_in_force); },
        // A relay request under way records what its reply says about the account it was sent for;
        // what it recorded is forgotten once it is over, and a request that starts meanwhile
        // forgets it before it is sent.
        .reset_relay =
            [state] {
                // The reset is stored before the hand-over is started, so that the hand-over finds
                // it. Going through the handover avoids waiting for the router lock, which a
                // guidance request may hold for a whole model exchange.
                state->router_handover.keep_relay_reset();
                hand_over_soon(state);
            },
        .sign_in = *state->hosted_session,
        .http = std::move(http),
        .clock = clock,
    };
}

void add_account_commands(CommandTable& table)
{
    using Services = AccountServices const&;
    using Call = Invocation const&;

    add_account_task(table, "sign_in_anon",
                     [](Services services, Call, AppHandle&) { return raw_reply(sign_in_anon(services)); });
    add_account_task(table, "get_session_status",
                     [](Services services, Call, AppHandle&) -> Result<JsonReply> {
                         // The status comes back as plain text rather than a Result, so there is
                         // no error to unwrap and raw_reply isn't needed.
                         return JsonReply::raw(get_session_status(services));
                     });
    add_account_task(table, "sign_out", [](Services services, Call, AppHandle& app) {
        return raw_reply(sign_out(services, app));
    });

    add_account_task(table, "sign_up_email",
                     [](Services services, Call call, AppHandle&) -> Result<JsonReply> {
                         // Arguments are read before the account call, here and in the commands
                         // below, so a missing one ends the command without a request being sent.
                         // They are read in order: with both missing, the error is about the
                         // e-mail.
                         auto email = TRY(text_arg(call, "email"));
                         auto password = TRY(text_arg(call, "password"));
                         return null_when_done(sign_up_email(services, email, password));
                     });
    add_account_task(table, "resend_email_otp",
                     [](Services services, Call call, AppHandle&) -> Result<JsonReply> {
                         auto email = TRY(text_arg(call, "email"));
                         return null_when_done(resend_email_otp(services, email));
                     });
    add_account_task(table, "verify_email_otp",
                     [](Services services, Call call, AppHandle& app) -> Result<JsonReply> {
                         auto email = TRY(text_arg(call, "email"));
                         auto token = TRY(text_arg(call, "token"));
                         return null_when_done(verify_email_otp(services, app, email, token));
                     });
    add_account_task(table, "sign_in_email",
                     [](Services services, Call call, AppHandle& app) -> Result<JsonReply> {
                         auto email = TRY(text_arg(call, "email"));
                         auto password = TRY(text_arg(call, "password"));
                         return null_when_done(sign_in_email(services, app, email, password));
                     });

    add_account_task(table, "request_password_reset",
                     [](Services services, Call call, AppHandle&) -> Result<JsonReply> {
                         auto email = TRY(text_arg(call, "email"));
                         return null_when_done(request_password_reset(services, email));
                     });
    add_account_task(table, "verify_password_reset",
                     [](Services services, Call call, AppHandle& app) -> Result<JsonReply> {
                         auto email = TRY(text_arg(call, "email"));
                         auto token = TRY(text_arg(call, "token"));
                         auto new_password = TRY(text_arg(call, "newPassword"));
                         return null_when_done(
                             verify_password_reset(services, app, email, token, new_password));
                     });
    add_account_task(table, "change_password",
                     [](Services services, Call call, AppHandle&) -> Result<JsonReply> {
                         auto current_password = TRY(text_arg(call, "currentPassword"));
                         auto new_password = TRY(text_arg(call, "newPassword"));
                         return null_when_done(change_password(services, current_password, new_password));
                     });

    add_account_task(table, "get_account_info", [](Services services, Call, AppHandle&) {
        return raw_reply(get_account_info(services));
    });
    add_account_task(table, "delete_account", [](Services services, Call, AppHandle& app) {
        return raw_reply(delete_account(services, app));
    });

    add_account_task(table, "get_balance",
                     [](Services services, Call, AppHandle&) { return raw_reply(get_balance(services)); });
    add_account_task(table, "create_checkout",
                     [](Services services, Call call, AppHandle&) -> Result<JsonReply> {
                         // An amount that can't be read as a number ends the command here, before
                         // a checkout is asked for.
                         auto amount = TRY(typed_command_arg<double>(call.args, call.command, "amountUsd"));
                         return raw_reply(create_checkout(services, amount));
                     });

    // The sign-in takes its place among the commands in its turn on the queue; the cancel comes in
    // its own turn after it, so a cancel sent after a start ends that start even when the start is
    // still talking to the backend and has not opened the browser.
    table.add_prepared_task(
        "start_google_oauth",
        [](Invocation const& invocation, AppHandle& app) -> Result<CommandTable::TaskBody> {
            auto state = TRY(require_app_state(app, invocation.command));
            // Taken during the command's turn on the queue, not in the task body. If a cancel runs
            // after this line but before the body starts, the body still carries the ticket from
            // before the cancel. Taken inside the body, the ticket would be newer than the cancel
            // and the sign-in would go ahead.
            auto const ticket = state->oauth_listener.sign_in_ticket();
            // The task holds the state by shared pointer, which keeps the listener alive during
            // the sign-in. The application handle is held by reference and must outlive the task.
            return CommandTable::TaskBody([state, &app, ticket]() -> Result<JsonReply> {
                AccountServices const services = TRY(account_services(state));
                return null_when_done(start_google_oauth(GoogleSignIn {
                    .services = services,
                    .app = app,
                    .listener = state->oauth_listener,
                    .listener_options = state->oauth_listener_options,
                    .ticket = ticket,
                }));
            });
        });
    // Answers as soon as its turn comes, even while a sign-in waits: it only takes the listener's
    // short locks.
    table.add_ordered("cancel_google_oauth",
                      [](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                          // Needs just the state: without account services, a cancel can't fail
                          // over the HTTP client or the configuration.
                          auto state = TRY(require_app_state(app, invocation.command));
                          cancel_google_oauth(state->oauth_listener, state->oauth_listener_options);
                          return JsonReply::null();
                      });
}

} // namespace korivane
