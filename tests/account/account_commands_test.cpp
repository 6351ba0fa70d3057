/*
 * Runs the account commands against a scripted hosted backend: an AccountFixture maps routes to
 * replies, a command is called on its services, and the test checks the answer text, the requests
 * that went out, the sign-in now held and the events emitted. The services are built anew for each
 * call while the fixture keeps the backend, secret store, sign-in and app, so effects carry over
 * between calls on one fixture. A recurring rule is that a refused request for a new sign-in
 * leaves the held one in place and emits nothing. The last test exercises the stored-session
 * migration directly, on its own folder and store.
 */
#include <gtest/gtest.h>

#include "account/account_info.h"
#include "account/coins.h"
#include "account/email_sign_in.h"
#include "account/session_commands.h"
#include "account_fixture.h"
#include "credvault/vault.h"
#include "support/file_contents.h"
#include "util/atomic_file.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using test::AccountFixture;
using test::events_sent;
using test::held_session;
using test::hosted_token_reply;
using test::NOW;
using test::ScriptedResponse;

// The body is sent as given and need not be valid JSON: a caller below passes the bare word `down`
// to see how an unparsable error body is rendered.
ScriptedResponse json_reply(int status, std::string body)
{
    return ScriptedResponse::text(status, std::move(body), { { "Content-Type", "application/json" } });
}

// Wraps the message as the backend's error object, so `refusal(403, "expired")` answers 403 with
// `{"msg":"expired"}`. Building it through the JSON library keeps quotes in a message escaped.
ScriptedResponse refusal(int status, std::string_view message)
{
    return json_reply(status, nlohmann::json({ { "msg", message } }).dump());
}

// Compared as a whole list with everything emitted so far, so a second or a different event fails
// the test just as a missing one does.
std::vector<std::string> const ACCOUNT_CHANGED { "account_changed" };

// An existing sign-in wins even when it has expired, because signing up over it would swap the
// user's account for an empty anonymous one.
TEST(SignInAnon, KeepsAnySignInAndSignsUpOnlyWhenThereIsNone)
{
    AccountFixture held({ { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r") } } });
    // Expired 100 seconds before the fixture's clock. The empty request list below shows that it
    // is neither refreshed nor replaced here, and it still counts as signed in.
    held.sign_in->replace({ "expired", "r", NOW - 100 });
    EXPECT_EQ(sign_in_anon(held.services()).value(), R"({"signed_in":true})");
    EXPECT_TRUE(held.backend.requests().empty());
    EXPECT_EQ(get_session_status(held.services()), R"({"signed_in":true})");

    // The third argument is the token's lifetime in seconds. With the clock at NOW = 1,700,000,000
    // the session must expire at 1,700,007,200, which the comparison with `anonymous` checks.
    AccountFixture none({ { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r", 7200) } } });
    EXPECT_EQ(get_session_status(none.services()), R"({"signed_in":false})");
    EXPECT_EQ(sign_in_anon(none.services()).value(), R"({"signed_in":true})");
    SupabaseSession const anonymous { "anon", "anon-r", NOW + 7200 };
    EXPECT_EQ(none.sign_in->current(), anonymous);
    // A second HostedSignIn over the same folder and store sees only what was persisted, so this
    // proves that the sign-up was saved and not merely held in memory.
    EXPECT_EQ(HostedSignIn({ none.data.path(), none.store, false }).current(), anonymous);
    EXPECT_TRUE(events_sent(none.app).empty());
}

// An unreadable stored sign-in is not the same as none. Treating it as none would sign up an
// anonymous account over one that is still in the keyring.
TEST(SignInAnon, NeverSignsUpOverASignInTheLockedKeyringWithholds)
{
    AccountFixture f({ { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r") } } });
    f.sign_in->replace(held_session());
    f.store.read_error = "the keyring is locked";
    // Stands in for a restart with the keyring locked: the error is set first, so the new object
    // cannot read back what `replace` stored. The fixture dereferences `f.sign_in` on each
    // `services()` call, so later commands use this object.
    f.sign_in = std::make_shared<HostedSignIn>(HostedSignIn::Storage { f.data.path(), f.store, false });
    ASSERT_TRUE(f.sign_in->stored_sign_in_unavailable());

    EXPECT_EQ(sign_in_anon(f.services()).error().render(), SIGN_IN_KEYRING_LOCKED);
    EXPECT_TRUE(f.backend.requests().empty());

    // Unlocked since: the stored account comes back and nothing is signed up.
    f.store.read_error.reset();
    // Uses the same HostedSignIn that failed to read before, so the command itself has to try the
    // store again; no restart is needed.
    EXPECT_EQ(sign_in_anon(f.services()).value(), R"({"signed_in":true})");
    EXPECT_EQ(f.sign_in->current(), held_session());
    EXPECT_TRUE(f.backend.requests().empty());
}

// Logging out at the backend is best effort. Whether it is accepted, refused or not needed, the
// user ends up with a fresh anonymous sign-in, one relay reset and one event.
TEST(SignOut, ReplacesTheSignInWhateverBecomesOfTheLogout)
{
    struct Case {
        char const* name;
        std::optional<SupabaseSession> held;
        ScriptedResponse logout;
        // Logout requests expected: none when nobody is signed in, since there is no session to
        // end.
        std::size_t logouts;
    };
    for (auto const& c : std::vector<Case> {
             { "accepted", held_session(), ScriptedResponse::text(204, ""), 1 },
             { "refused", held_session(), refusal(401, "bad jwt"), 1 },
             { "nobody signed in", std::nullopt, ScriptedResponse::text(204, ""), 0 },
         }) {
        AccountFixture f({ { "POST /auth/v1/logout", { c.logout } },
                           { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r") } } });
        // Without a held session the fixture stays as constructed, with an empty data folder and
        // secret store and therefore no sign-in.
        if (c.held)
            f.sign_in->replace(*c.held);
        EXPECT_EQ(sign_out(f.services(), f.app).value(), R"({"signed_in":true})") << c.name;
        EXPECT_EQ(f.requests_to("POST", "/auth/v1/logout").size(), c.logouts) << c.name;
        EXPECT_EQ(f.sign_in->current()->access_token, "anon") << c.name;
        EXPECT_EQ(f.relay_resets, 1) << c.name;
        EXPECT_EQ(events_sent(f.app), ACCOUNT_CHANGED) << c.name;
    }
}

// The old sign-in is given up before the new one is known to work. When the sign-up then fails,
// the command reports that failure and the user stays signed out, in memory and on disk alike.
TEST(SignOut, AFailedSignUpLeavesNoSignInNoRecordAndNoEvent)
{
    AccountFixture f({ { "POST /auth/v1/logout", { ScriptedResponse::text(204, "") } },
                       { "POST /auth/v1/signup", { json_reply(500, "down") } } });
    f.sign_in->replace(held_session());
    // Makes sure the record was there to begin with; otherwise the check below that it is gone
    // would pass without proving anything.
    ASSERT_TRUE(std::filesystem::exists(f.session_file()));
    EXPECT_EQ(sign_out(f.services(), f.app).error().render(),
              "Supabase sign-in failed (500 Internal Server Error): down");
    EXPECT_EQ(f.sign_in->current(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(f.session_file()));
    // The secret store is checked as well as the file, because tokens left there would outlive the
    // sign-out.
    EXPECT_TRUE(f.store.items.empty());
    EXPECT_TRUE(events_sent(f.app).empty());
    EXPECT_EQ(get_session_status(f.services()), R"({"signed_in":false})");
}

TEST(SignOut, WithoutAPanelWindowStillSucceedsAndSendsNothing)
{
    AccountFixture f({ { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r") } } });
    // Removed before the command runs, so the event finds no window to go to. That must not turn a
    // completed sign-out into an error.
    f.app.windows.erase("panel");
    EXPECT_TRUE(sign_out(f.services(), f.app).has_value());
    EXPECT_TRUE(events_sent(f.app).empty());
}

// All these refusals share status 422, so only the wording tells them apart. `Already done` shows
// that the word "already" alone does not make an address taken; such a message is passed on with
// its status.
TEST(SignUpEmail, RefusalsReadByTheirWordsInAnyCase)
{
    std::string const sign_in_instead = "This email already has an account — sign in instead.";
    struct Case {
        std::string reason;
        std::optional<std::string> error; // none: success
    };
    std::vector<Case> const cases {
        { "A user with this email address has already been REGISTERED", sign_in_instead },
        { "Email Already Exists", sign_in_instead },
        { "Already done", "Sign-up failed (422 Unprocessable Entity): Already done" },
        { "Password is too weak", "Sign-up failed (422 Unprocessable Entity): Password is too weak" },
        // The account already has this password (Sign up pressed a second time): a success.
        { "New password Should Be Different from the old password.", std::nullopt },
        { "same password", std::nullopt },
        { "Same Password", std::nullopt },
    };
    for (auto const& c : cases) {
        // A resend inside the backend's limit would be refused: sign-up asks for none.
        AccountFixture f(
            { { "PUT /auth/v1/user", { refusal(422, c.reason) } },
              { "POST /auth/v1/resend", { refusal(429, "For security purposes, wait 40 s") } } });
        // Sign-up works by updating the user of the current sign-in with a PUT, so one has to be
        // held. The fixture without a sign-in further down gets `Not signed in` and sends no
        // request.
        f.sign_in->replace(held_session());
        auto const done = sign_up_email(f.services(), "a@b.c", "pw");
        if (c.error) {
            EXPECT_EQ(done.error().render(), *c.error) << c.reason;
        } else {
            // GoogleTest evaluates the streamed text only when the expectation fails, so
            // `done.error()` is not touched on a success.
            EXPECT_TRUE(done.has_value()) << c.reason << ": " << done.error().render();
        }
        EXPECT_TRUE(f.requests_to("POST", "/auth/v1/resend").empty()) << c.reason;
        // One request even when it is refused: the update is not retried.
        EXPECT_EQ(f.requests_to("PUT", "/auth/v1/user").size(), 1u) << c.reason;
        EXPECT_EQ(f.sign_in->current(), held_session());
    }

    AccountFixture nobody;
    EXPECT_EQ(sign_up_email(nobody.services(), "a@b.c", "pw").error().render(), "Not signed in");
    EXPECT_TRUE(nobody.backend.requests().empty());
}

// The code may belong to an address change or to a sign-up, so the second type is tried only once
// the first has been refused.
TEST(ResendEmailOtp, TriesEmailChangeThenSignupAndReportsTheLastRefusal)
{
    struct Case {
        std::vector<ScriptedResponse> replies;
        std::size_t sent;
        std::optional<std::string> error;
    };
    // The replies are used in order. With 400 `first` and then 429 `second`, two requests go out
    // and the error names only `second`; with 200 first, one request is enough.
    for (auto const& c : std::vector<Case> {
             { { json_reply(200, "{}") }, 1, std::nullopt },
             { { refusal(400, "first"), json_reply(200, "{}") }, 2, std::nullopt },
             { { refusal(400, "first"), refusal(429, "second") }, 2, "Couldn't resend the code: second" },
         }) {
        AccountFixture f({ { "POST /auth/v1/resend", c.replies } });
        f.sign_in->replace(held_session());
        auto const done = resend_email_otp(f.services(), "a@b.c");
        EXPECT_EQ(done.has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(done.error().render(), *c.error);
        }
        auto const sent = f.requests_to("POST", "/auth/v1/resend");
        // An assertion rather than an expectation, so the test stops here instead of calling
        // `back()` on an empty list.
        ASSERT_EQ(sent.size(), c.sent);
        // The last request shows the order of the types: after one request it is `email_change`,
        // after two it is `signup`.
        EXPECT_EQ(sent.back().body, c.sent == 1 ? R"({"email":"a@b.c","type":"email_change"})"
                                                : R"({"email":"a@b.c","type":"signup"})");
    }
}

// The types are tried in the order `email_change`, `signup`, `email`, and the first one accepted
// ends the search.
TEST(VerifyEmailOtp, InstallsTheFirstAcceptedTypeAndListsEveryRefusal)
{
    // The first type is refused and the second accepted, so exactly two requests are expected and
    // `email` is not tried. No sign-in is held beforehand; verification does not need one.
    AccountFixture accepted(
        { { "POST /auth/v1/verify",
            { refusal(403, "expired"), hosted_token_reply("verified", "verified-r") } } });
    ASSERT_TRUE(verify_email_otp(accepted.services(), accepted.app, "a@b.c", "123456").has_value());
    EXPECT_EQ(accepted.requests_to("POST", "/auth/v1/verify").size(), 2u);
    EXPECT_EQ(accepted.sign_in->current()->access_token, "verified");
    EXPECT_TRUE(std::filesystem::exists(accepted.session_file()));
    EXPECT_EQ(events_sent(accepted.app), ACCOUNT_CHANGED);

    log::CaptureScope logs;
    // The single scripted refusal answers all three attempts, which is why the same entry appears
    // under each type below.
    AccountFixture refused(
        { { "POST /auth/v1/verify", { refusal(403, "Token has expired or is invalid") } } });
    refused.sign_in->replace(held_session());
    std::string const entry = "OTP verification failed (403 Forbidden): Token has expired or is invalid";
    // The error separates its entries with two spaces on each side of the bar, the log line with
    // one, so the two texts cannot share one expected string.
    EXPECT_EQ(verify_email_otp(refused.services(), refused.app, "a@b.c", "1").error().render(),
              "Verification failed — email_change=" + entry + "  |  signup=" + entry + "  |  email=" + entry);
    EXPECT_TRUE(logs.contains(log::Level::warn, "[verify_email_otp] all types failed: email_change=" + entry +
                                                    " | signup=" + entry + " | email=" + entry));
    EXPECT_EQ(refused.sign_in->current(), held_session());
    EXPECT_TRUE(events_sent(refused.app).empty());
}

// The panel recognises an unconfirmed address by the leading `EMAIL_NOT_CONFIRMED`, so that prefix
// has to stay exact. Other refusals reach the user in the backend's own words, without a status.
TEST(SignInEmail, AnUnconfirmedAddressInAnyCaseGetsThePanelsCodeWord)
{
    struct Case {
        std::string reason;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { "Email NOT Confirmed", "EMAIL_NOT_CONFIRMED: verify your email to finish signing in." },
             { "Invalid login credentials", "Invalid login credentials" },
         }) {
        AccountFixture f({ { "POST /auth/v1/token?grant_type=password", { refusal(400, c.reason) } } });
        f.sign_in->replace(held_session());
        EXPECT_EQ(sign_in_email(f.services(), f.app, "a@b.c", "pw").error().render(), c.error);
        // A mistyped password must not cost the user the sign-in already held.
        EXPECT_EQ(f.sign_in->current(), held_session());
        EXPECT_TRUE(events_sent(f.app).empty());
    }
    AccountFixture f({ { "POST /auth/v1/token?grant_type=password", { hosted_token_reply("pw", "pw-r") } } });
    ASSERT_TRUE(sign_in_email(f.services(), f.app, "a@b.c", "pw").has_value());
    EXPECT_EQ(f.sign_in->current()->access_token, "pw");
    EXPECT_EQ(events_sent(f.app), ACCOUNT_CHANGED);
}

// Verifying the code already yields a working session, but it is only used to set the password at
// first. Installing it earlier would switch accounts even though the reset then failed.
TEST(PasswordReset, InstallsTheRecoverySignInOnlyOnceThePasswordIsSet)
{
    // The code is accepted and the new password is not, which is the point between the two steps
    // where the old sign-in has to survive.
    AccountFixture refused(
        { { "POST /auth/v1/verify", { hosted_token_reply("recovery", "recovery-r") } },
          { "PUT /auth/v1/user", { refusal(422, "Password should be at least 6 characters") } } });
    refused.sign_in->replace(held_session());
    EXPECT_EQ(verify_password_reset(refused.services(), refused.app, "a@b.c", "1", "x").error().render(),
              "Change password failed (422 Unprocessable Entity): Password should be at least 6 characters");
    EXPECT_EQ(refused.sign_in->current(), held_session());
    EXPECT_TRUE(events_sent(refused.app).empty());
    EXPECT_EQ(refused.requests_to("POST", "/auth/v1/verify").at(0).body,
              R"({"email":"a@b.c","token":"1","type":"recovery"})");

    AccountFixture accepted({ { "POST /auth/v1/verify", { hosted_token_reply("recovery", "recovery-r") } },
                              { "PUT /auth/v1/user", { json_reply(200, "{}") } } });
    ASSERT_TRUE(
        verify_password_reset(accepted.services(), accepted.app, "a@b.c", "1", "newpass").has_value());
    // The update is authorised with the token just obtained from the code. This fixture holds no
    // sign-in, so a reset also works for someone who is signed out.
    EXPECT_EQ(accepted.requests_to("PUT", "/auth/v1/user").at(0).header("Authorization"), "Bearer recovery");
    EXPECT_EQ(accepted.sign_in->current()->access_token, "recovery");
    EXPECT_EQ(events_sent(accepted.app), ACCOUNT_CHANGED);
}

// The user record is fetched first to learn how the account signs in. An account with the `email`
// provider has to pass a password sign-in before the update; one with only another provider has no
// password to prove and goes straight to it.
TEST(ChangePassword, ProvesTheCurrentPasswordOnlyForEmailAccounts)
{
    struct Case {
        char const* name;
        std::string user;
        std::string current;
        // The reply to the password check. Where no check is expected it is a refusal, so a check
        // made by mistake would also spoil the outcome.
        ScriptedResponse check;
        std::optional<std::string> error;
        std::size_t checks;
        std::size_t updates;
    };
    std::string const email_user = R"({"email":"a@b.c","app_metadata":{"providers":["email"]}})";
    // `google only` succeeds with an empty current password: 0 checks, 1 update. `no address` and
    // `empty` stop before the check, `wrong` stops after it, and `right` is the one case that
    // makes both requests.
    std::vector<Case> const cases {
        { "google only", R"({"app_metadata":{"provider":"google"}})", "", refusal(400, "x"), std::nullopt, 0,
          1 },
        { "no address", R"({"app_metadata":{"providers":["email"]}})", "", refusal(400, "x"),
          "This account has no email address to verify against.", 0, 0 },
        { "empty", email_user, "", refusal(400, "x"), "Enter your current password.", 0, 0 },
        { "wrong", email_user, "nope", refusal(400, "Invalid login credentials"),
          "Current password is incorrect.", 1, 0 },
        { "right", email_user, " right ", hosted_token_reply("check", "check-r"), std::nullopt, 1, 1 },
    };
    for (auto const& c : cases) {
        AccountFixture f({ { "GET /auth/v1/user", { json_reply(200, c.user) } },
                           { "POST /auth/v1/token?grant_type=password", { c.check } },
                           { "PUT /auth/v1/user", { json_reply(200, "{}") } } });
        f.sign_in->replace(held_session());
        auto const done = change_password(f.services(), c.current, "newpass");
        if (c.error) {
            EXPECT_EQ(done.error().render(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(done.has_value()) << c.name;
        }
        // The path is given without its query because `requests_to` cuts the target at the
        // question mark before comparing.
        EXPECT_EQ(f.requests_to("POST", "/auth/v1/token").size(), c.checks) << c.name;
        auto const updates = f.requests_to("PUT", "/auth/v1/user");
        ASSERT_EQ(updates.size(), c.updates) << c.name;
        if (!updates.empty()) {
            // The password check returns a session of its own, with the token `check`. The update
            // must still go out under the held sign-in, and the extra session is not installed.
            EXPECT_EQ(updates[0].header("Authorization"), "Bearer held-access") << c.name;
        }
        EXPECT_EQ(f.sign_in->current(), held_session()) << c.name;
        EXPECT_TRUE(events_sent(f.app).empty()) << c.name;
    }
}

// A field of the wrong type counts as absent instead of failing the whole record, so the panel can
// still show the rest.
TEST(AccountInfo, ReadsTheUserRecordLeniently)
{
    struct Case {
        std::string user;
        std::string info;
    };
    // The string `"true"` is not a true flag, an empty address becomes null, and the number 3 is
    // dropped from the providers. An empty `providers` list falls back to the single `provider`,
    // kept even when it is an empty string; `identities` come after that, with duplicates kept. A
    // record that is not an object gives the defaults.
    for (auto const& c : std::vector<Case> {
             { R"({"email":"","is_anonymous":"true"})",
               R"({"email":null,"is_anonymous":false,"providers":[]})" },
             { R"({"email":"a@b.c","is_anonymous":true,"app_metadata":{"providers":["email",3,"google"]}})",
               R"({"email":"a@b.c","is_anonymous":true,"providers":["email","google"]})" },
             { R"({"app_metadata":{"providers":[],"provider":"email"}})",
               R"({"email":null,"is_anonymous":false,"providers":["email"]})" },
             { R"({"app_metadata":{"provider":""}})",
               R"({"email":null,"is_anonymous":false,"providers":[""]})" },
             { R"({"identities":[{"provider":"google"},{"id":1},{"provider":"google"}]})",
               R"({"email":null,"is_anonymous":false,"providers":["google","google"]})" },
             { R"([1,2])", R"({"email":null,"is_anonymous":false,"providers":[]})" },
         })
        EXPECT_EQ(json::to_compact(account_info_from_user(json::Value::parse(c.user))), c.info) << c.user;

    AccountFixture f({ { "GET /auth/v1/user", { json_reply(401, R"({"msg":"anything"})") } } });
    f.sign_in->replace(held_session());
    // Only the status is reported; the backend's message `anything` is left out.
    EXPECT_EQ(get_account_info(f.services()).error().render(), "get_account_info failed (401 Unauthorized)");
}

// The held sign-in is dropped only once the backend confirms the deletion. Dropping it on a
// refusal would lock the user out of an account that still exists.
TEST(DeleteAccount, ReplacesTheAccountOnlyAfterTheBackendDeletedIt)
{
    AccountFixture refused(
        { { "POST /functions/v1/delete-account", { ScriptedResponse::text(403, "forbidden") } } });
    refused.sign_in->replace(held_session());
    EXPECT_EQ(delete_account(refused.services(), refused.app).error().render(),
              "Account deletion failed (403 Forbidden): forbidden");
    EXPECT_EQ(refused.sign_in->current(), held_session());
    EXPECT_TRUE(events_sent(refused.app).empty());

    // The account is gone but the anonymous sign-up fails. The old session is still removed,
    // because it belongs to a deleted account, and the error is the sign-up's, not the deletion's.
    AccountFixture no_sign_up({ { "POST /functions/v1/delete-account", { json_reply(200, "{}") } },
                                { "POST /auth/v1/signup", { json_reply(503, "later") } } });
    no_sign_up.sign_in->replace(held_session());
    EXPECT_EQ(delete_account(no_sign_up.services(), no_sign_up.app).error().render(),
              "Supabase sign-in failed (503 Service Unavailable): later");
    EXPECT_EQ(no_sign_up.sign_in->current(), std::nullopt);
    EXPECT_TRUE(events_sent(no_sign_up.app).empty());

    AccountFixture deleted({ { "POST /functions/v1/delete-account", { json_reply(200, "{}") } },
                             { "POST /auth/v1/signup", { hosted_token_reply("anon", "anon-r") } } });
    deleted.sign_in->replace(held_session());
    EXPECT_EQ(delete_account(deleted.services(), deleted.app).value(), R"({"signed_in":true})");
    EXPECT_EQ(deleted.sign_in->current()->access_token, "anon");
    EXPECT_EQ(deleted.relay_resets, 1);
    EXPECT_EQ(events_sent(deleted.app), ACCOUNT_CHANGED);
}

// Unlike the user record, this reply is rejected as a whole when a field is wrong, so a malformed
// amount is not shown as a balance.
TEST(Balance, ReadsTheRelaysReplyStrictlyAndLogsThePromotion)
{
    struct Case {
        std::string body;
        std::optional<std::string> answer; // none: a decoding failure
        // Left empty for the decoding failures, where it is not compared; those cases check
        // instead that no `[promo]` line was logged.
        std::string log_line;
    };
    // Unknown fields such as `extra` are ignored, and a missing `promo_coins_granted` reads as 0,
    // but an explicit null there is an error. The balance has to be a non-negative integer as
    // written: -5, 1.5 and even 125000.0 are refused. A repeated `tier` is refused too, rather
    // than one of the two being picked.
    for (
        auto const& c : std::vector<Case> {
            { R"({"tier":"paid","coin_balance_microdollars":125000})",
              R"({"tier":"paid","coin_balance_microdollars":125000,"promo_coins_granted":0,"promo_offer":null})",
              "[promo] balance: tier=paid offer=none live granted=0" },
            { R"({"tier":"free","coin_balance_microdollars":0,"promo_offer":{"coins":100},"extra":[1]})",
              R"({"tier":"free","coin_balance_microdollars":0,"promo_coins_granted":0,"promo_offer":{"coins":100,"ends_at":null}})",
              "[promo] balance: tier=free offer=100 coins granted=0" },
            { R"({"tier":"paid","coin_balance_microdollars":-5})", std::nullopt, "" },
            { R"({"tier":"paid","coin_balance_microdollars":1.5})", std::nullopt, "" },
            { R"({"tier":"paid","coin_balance_microdollars":125000.0})", std::nullopt, "" },
            { R"({"tier":"paid","coin_balance_microdollars":null})", std::nullopt, "" },
            { R"({"tier":"paid"})", std::nullopt, "" },
            { R"({"tier":"paid","coin_balance_microdollars":1,"promo_coins_granted":null})", std::nullopt,
              "" },
            { R"({"tier":"paid","tier":"free","coin_balance_microdollars":1})", std::nullopt, "" },
        }) {
        // Opened before the command runs, and anew for each case, so lines from an earlier case
        // cannot satisfy or break this one.
        log::CaptureScope logs;
        AccountFixture f({ { "GET /functions/v1/relay", { json_reply(200, c.body) } } });
        f.sign_in->replace(held_session());
        auto const balance = get_balance(f.services());
        if (c.answer) {
            ASSERT_TRUE(balance.has_value()) << c.body << ": " << balance.error().render();
            EXPECT_EQ(*balance, *c.answer);
            EXPECT_TRUE(logs.contains(log::Level::info, c.log_line)) << c.body;
        } else {
            EXPECT_FALSE(balance.has_value()) << c.body;
            for (auto const& line : logs.texts())
                EXPECT_FALSE(line.starts_with("[promo]")) << c.body;
        }
    }
    AccountFixture expired({ { "GET /functions/v1/relay", { ScriptedResponse::text(401, "expired") } } });
    expired.sign_in->replace(held_session());
    EXPECT_EQ(get_balance(expired.services()).error().render(),
              "get_balance failed (401 Unauthorized): expired");
}

// A success answers the URL as JSON text. A failure answers the function's error code, a colon and
// its message, so the code can be read from the front of the text.
TEST(Checkout, AnswersTheUrlOrTheFunctionsErrorCode)
{
    struct Case {
        double amount;
        ScriptedResponse reply;
        std::string sent;
        std::optional<std::string> answer;
        std::optional<std::string> error;
    };
    // Amounts go out as floating-point numbers, so 5 is sent as 5.0, and -10 is replaced by 20.0.
    // An empty `url` still counts as an answer, the two-character JSON string `""`, while a
    // missing one is an error. A missing code reads as `unknown`, and a missing message leaves
    // nothing after the colon.
    for (auto const& c : std::vector<Case> {
             { 7.5, json_reply(200, R"({"url":""})"), R"({"amount_usd":7.5})", R"("")", std::nullopt },
             { -10, json_reply(200, "{}"), R"({"amount_usd":20.0})", std::nullopt,
               "create-checkout returned no url" },
             { 5, json_reply(401, R"({"error":"oauth_required"})"), R"({"amount_usd":5.0})", std::nullopt,
               "oauth_required: " },
             { 5, json_reply(400, "{}"), R"({"amount_usd":5.0})", std::nullopt, "unknown: " },
             { 5, json_reply(400, R"({"error":"too_small","message":"at least $5"})"),
               R"({"amount_usd":5.0})", std::nullopt, "too_small: at least $5" },
         }) {
        AccountFixture f({ { "POST /functions/v1/create-checkout", { c.reply } } });
        f.sign_in->replace(held_session());
        auto const url = create_checkout(f.services(), c.amount);
        if (c.answer) {
            EXPECT_EQ(url.value(), *c.answer);
        } else {
            EXPECT_EQ(url.error().render(), *c.error);
        }
        // `at(0)` throws if no request went out, which fails the test instead of reading past the
        // end of the list.
        EXPECT_EQ(f.requests_to("POST", "/functions/v1/create-checkout").at(0).body, c.sent);
    }
    // The body is a web page, so there is no error code to read from it. The command must still
    // fail, and its text must not contain the number 500.
    AccountFixture html(
        { { "POST /functions/v1/create-checkout",
            { ScriptedResponse::text(500, "<html>oops</html>", { { "Content-Type", "text/html" } }) } } });
    html.sign_in->replace(held_session());
    auto const failed = create_checkout(html.services(), 5);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render().find("500"), std::string::npos) << failed.error().render();
}

// The plaintext record may be given up only after the secret store has taken the tokens; otherwise
// a store that refuses the write would cost the user the sign-in.
TEST(StoredSessionMigration, MovesPlainTokensIntoTheSecretStoreAndSaysSoOnlyWhenItDid)
{
    SupabaseSession const plain { "plain-access", "plain-refresh", NOW };
    // The flag doubles as the expected result: the migration's answer, the log line and the
    // token's absence from the file must each be true exactly when the store accepts.
    for (bool const store_accepts : { true, false }) {
        test::TempDir data;
        FakeSecretStore store;
        if (!store_accepts)
            store.write_error = "no secret service";
        auto const path = data.path() / "supabase_session.json";
        // Lays down a record with its tokens in readable form, the state the migration is meant to
        // find.
        ASSERT_TRUE(write_file_atomically(path, json::to_indented(plain), 0600).has_value());
        log::CaptureScope logs;
        CredentialVault const vault(store, false);
        EXPECT_EQ(migrate_stored_session(path, vault), store_accepts);
        std::string const line = "[auth] moved the stored session out of plaintext and into the secret store";
        EXPECT_EQ(logs.contains(log::Level::info, line), store_accepts);
        // The same session has to load in both runs, through the secret store after a move and
        // from the untouched file after a refusal.
        EXPECT_EQ(load_stored_session(path, vault), plain);
        // Looks at the raw file, since loading alone would not show whether the token is still
        // readable on disk.
        EXPECT_EQ(test::read_file(path).find("plain-access") == std::string::npos, store_accepts);
        // The next start finds the marker (or the still plain file) and changes nothing more.
        EXPECT_FALSE(migrate_stored_session(path, vault));
    }
    // With no record there is nothing to move, and the store is not even asked, so a start without
    // a sign-in does not touch the keyring.
    test::TempDir empty;
    FakeSecretStore store;
    EXPECT_FALSE(
        migrate_stored_session(empty.path() / "supabase_session.json", CredentialVault(store, false)));
    EXPECT_TRUE(store.calls.empty());
}

} // namespace
} // namespace korivane
