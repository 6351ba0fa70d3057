/*
 * Signs in, signs up, verifies codes and changes passwords over the backend's /auth/v1 calls. The
 * lower functions each send one request and return a session or an error without storing anything;
 * the flows above them pick the order and make a session current only once every step before it
 * has succeeded. Flows that act on the present account start with require_session, while those
 * that sign in to one need just the backend config. Refusals are partly recognised by words in the
 * backend's lower-cased error text, so a change of its wording changes which branch is taken.
 */
#include "account/email_sign_in.h"

#include <array>
#include <vector>

#include "account/account_info.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Sent in place of the backend's own wording when password_sign_in meets an unconfirmed address.
constexpr std::string_view EMAIL_NOT_CONFIRMED =
    "EMAIL_NOT_CONFIRMED: verify your email to finish signing in.";
constexpr std::string_view ALREADY_REGISTERED = "This email already has an account — sign in instead.";
// The order matters: resending stops at the first accepted type, and when both are refused the
// reason shown is the one for "signup".
constexpr std::array<std::string_view, 2> RESEND_TYPES { "email_change", "signup" };
// Tried from left to right by verify_email_otp, which stops at the first type the code is accepted
// for.
constexpr std::array<std::string_view, 3> VERIFY_TYPES { "email_change", "signup", "email" };

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Addresses and mailed codes pass through here before they are sent, since pasted text often
// carries blanks. Passwords do not: a blank at either end may belong to them.
std::string trimmed(std::string_view text)
{
    return std::string(unicode::trim(text));
}

// Saves the sign-in, makes it current and tells the panel, in that order.
void install_sign_in(AccountServices const& services, AppHandle& app, SupabaseSession session)
{
    // The session must be in place before the event goes out, or a panel that reacts by asking for
    // the account could still read the former one.
    set_current_session(services, std::move(session));
    emit_account_changed(app);
}

struct Refusal {
    int status;
    std::string text;
};

// One resend attempt: accepted, refused with the backend's reason, or not sent at all.
Result<std::optional<Refusal>> resend_once(AccountServices const& services, SignedInCall const& call,
                                           std::string_view email, std::string_view type)
{
    // Three results are kept apart: an error when sending failed, an empty optional when the
    // backend accepted, and a Refusal when it answered with an unsuccessful status.
    auto request = auth_request(http::Method::post, call.config, "/auth/v1/resend");
    request.bearer_auth(call.access_token)
        .json(json::Value::object({ { "email", std::string(email) }, { "type", std::string(type) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return std::nullopt;
    return Refusal { response.status(), backend_error_text(response) };
}

// Tries each type in turn: nothing once one was accepted, else the last refusal's reason.
Result<std::optional<std::string>> resend_attempts(AccountServices const& services, SignedInCall const& call,
                                                   std::string_view email)
{
    std::string kept;
    for (auto type : RESEND_TYPES) {
        // TRY leaves the whole loop when the request could not be sent, so the next type is tried
        // only after the backend itself has refused this one.
        auto refusal = TRY(resend_once(services, call, email, type));
        if (!refusal)
            return std::nullopt;
        // Each refusal replaces the one before it, which leaves the last reason once the loop runs
        // out.
        kept = std::move(refusal->text);
    }
    return kept;
}

} // namespace

Result<SupabaseSession> password_sign_in(AccountServices const& services, BackendConfig const& config,
                                         std::string_view email, std::string_view password)
{
    auto request = auth_request(http::Method::post, config, "/auth/v1/token?grant_type=password");
    request.json(
        json::Value::object({ { "email", std::string(email) }, { "password", std::string(password) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return read_token_reply(response, services.clock);
    std::string text = backend_error_text(response);
    // Only the copy used for matching is lower-cased; any other refusal reaches the user in the
    // backend's own spelling.
    if (contains(unicode::to_lower(text), "not confirmed"))
        return fail(std::string(EMAIL_NOT_CONFIRMED));
    return fail(std::move(text));
}

Result<SupabaseSession> verify_otp(AccountServices const& services, BackendConfig const& config,
                                   std::string_view type, std::string_view email, std::string_view code)
{
    // The same call serves sign-up codes and password recovery: the type given has to fit the
    // code, and a successful reply carries a whole session, read just as for a password sign-in.
    auto request = auth_request(http::Method::post, config, "/auth/v1/verify");
    request.json(json::Value::object(
        { { "email", std::string(email) }, { "token", std::string(code) }, { "type", std::string(type) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return read_token_reply(response, services.clock);
    return fail("OTP verification failed ({}): {}", http::status_text(response.status()),
                backend_error_text(response));
}

Result<void> update_user(AccountServices const& services, BackendConfig const& config,
                         std::string_view access_token, std::string_view password)
{
    // The access token alone decides whose password is set, so a caller may pass the token of a
    // session that is not the current one, as verify_password_reset does.
    auto request = auth_request(http::Method::put, config, "/auth/v1/user");
    request.bearer_auth(access_token).json(json::Value::object({ { "password", std::string(password) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return {};
    return fail("Change password failed ({}): {}", http::status_text(response.status()),
                backend_error_text(response));
}

Result<void> sign_up_email(AccountServices const& services, std::string_view email, std::string_view password)
{
    // Signing up alters the account of the present session instead of creating another, hence the
    // PUT with its bearer token. Success installs no session here; that happens in
    // verify_email_otp once the code is entered.
    SignedInCall const call = TRY(require_session(services));
    std::string const address = trimmed(email);
    auto request = auth_request(http::Method::put, call.config, "/auth/v1/user");
    request.bearer_auth(call.access_token)
        .json(json::Value::object({ { "email", address }, { "password", std::string(password) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return {};

    // The text is kept in two forms: the lower-cased one for matching and the original for the
    // general failure message.
    std::string const text = backend_error_text(response);
    std::string const lower = unicode::to_lower(text);
    // The account already has this password: an earlier press of Sign up set it and its code is on
    // the way, so the page goes on to the code as after a first press.
    if (contains(lower, "should be different") || contains(lower, "same password"))
        return {};
    // "already" by itself would match too much, so a second word is required: "User already
    // registered" passes through "regist", "Email already exists" through "exist".
    if (contains(lower, "already") && (contains(lower, "regist") || contains(lower, "exist")))
        return fail(std::string(ALREADY_REGISTERED));
    return fail("Sign-up failed ({}): {}", http::status_text(response.status()), text);
}

Result<void> resend_email_otp(AccountServices const& services, std::string_view email)
{
    SignedInCall const call = TRY(require_session(services));
    // An error in sending has left through TRY by now, so a value here is a refusal's reason and
    // an empty optional means that a code was accepted for sending.
    auto const refused = TRY(resend_attempts(services, call, trimmed(email)));
    if (!refused)
        return {};
    return fail("Couldn't resend the code: {}", *refused);
}

Result<void> verify_email_otp(AccountServices const& services, AppHandle& app, std::string_view email,
                              std::string_view token)
{
    // Only the config is needed: the code itself yields the session, so this works without a
    // current sign-in.
    BackendConfig const config = TRY(services.backend_config());
    std::string const address = trimmed(email);
    std::string const code = trimmed(token);
    std::vector<std::string> failures;
    // The caller does not say which type the code belongs to, so the types are tried in turn. Any
    // failure, a request that was not sent included, is noted and the next type follows.
    for (auto type : VERIFY_TYPES) {
        auto session = verify_otp(services, config, type, address, code);
        if (session) {
            install_sign_in(services, app, std::move(*session));
            return {};
        }
        // Keeps the type with its error, as in "signup=OTP verification failed (...)", so the
        // joined text shows what each attempt met.
        failures.push_back(fmt::format("{}={}", type, session.error()));
    }
    LOG.warn("[verify_email_otp] all types failed: {}", fmt::join(failures, " | "));
    return fail("Verification failed — {}", fmt::join(failures, "  |  "));
}

Result<void> sign_in_email(AccountServices const& services, AppHandle& app, std::string_view email,
                           std::string_view password)
{
    BackendConfig const config = TRY(services.backend_config());
    // A refused password returns here, before anything is installed, and leaves the current
    // sign-in as it was.
    SupabaseSession session = TRY(password_sign_in(services, config, trimmed(email), password));
    install_sign_in(services, app, std::move(session));
    return {};
}

Result<void> request_password_reset(AccountServices const& services, std::string_view email)
{
    BackendConfig const config = TRY(services.backend_config());
    auto request = auth_request(http::Method::post, config, "/auth/v1/recover");
    request.json(json::Value::object({ { "email", trimmed(email) } }));
    http::Response response = TRY(services.http.send(request));
    if (response.is_success())
        return {};
    return fail("Password-reset request failed ({}): {}", http::status_text(response.status()),
                backend_error_text(response));
}

Result<void> verify_password_reset(AccountServices const& services, AppHandle& app, std::string_view email,
                                   std::string_view token, std::string_view new_password)
{
    BackendConfig const config = TRY(services.backend_config());
    // The recovery code gives a session of its own, held locally for now because its token is what
    // authorises the new password.
    SupabaseSession recovery = TRY(verify_otp(services, config, "recovery", trimmed(email), trimmed(token)));
    // Must come before the install: if the new password is refused, the function returns with the
    // former sign-in still current.
    TRY(update_user(services, config, recovery.access_token, new_password));
    install_sign_in(services, app, std::move(recovery));
    return {};
}

Result<void> change_password(AccountServices const& services, std::string_view current_password,
                             std::string_view new_password)
{
    SignedInCall const call = TRY(require_session(services));
    // The provider list is fetched from the backend because it decides whether there is a password
    // to prove. An account without "email" among its providers skips the block, and
    // current_password is then ignored.
    AccountInfo const user = TRY(fetch_user(services, call.config, call.access_token));
    if (std::ranges::find(user.providers, "email") != user.providers.end()) {
        if (!user.email)
            return fail("This account has no email address to verify against.");
        // Caught before any request, which gives an empty field its own message.
        if (current_password.empty())
            return fail("Enter your current password.");
        // The check's own sign-in is dropped: the current one stays.
        if (!password_sign_in(services, call.config, *user.email, current_password))
            return fail("Current password is incorrect.");
    }
    // Uses the token from the start of the function, so the user stays signed in under the same
    // session.
    return update_user(services, call.config, call.access_token, new_password);
}

} // namespace korivane
