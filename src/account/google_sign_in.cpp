/*
 * Runs a Google sign-in through the default browser and the loopback listener. It first tries to
 * link Google to the current account; without a session, without a link address, or when the
 * identity already belongs to an account, it turns to the replace flow, which signs in to Google's
 * account instead. Either way the path is the same: claim the server with the attempt's nonce,
 * open the page, wait for the callback, exchange the code with that attempt's verifier, then store
 * the session and send the events. The flow's ticket goes with each claim, so one cancel covers
 * both visits.
 */
#include "account/google_sign_in.h"

#include "account/supabase_session.h"
#include "platform/app_handle.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The consent page's address for linking Google to the signed-in account.
Result<std::string> request_identity_link(AccountServices const& services, BackendConfig const& config,
                                          std::string_view access_token, OAuthAttempt const& attempt)
{
    // The challenge is Base64url and passes through encoding unchanged, but redirect_to holds "?"
    // and "=" of its own, which would otherwise mix with this query. The reply is read as JSON
    // with the address in "url", and it is the browser that visits it later.
    std::string const path = fmt::format(
        "/auth/v1/user/identities/authorize?provider={}&code_challenge={}&code_challenge_method=S256&"
        "redirect_to={}&skip_http_redirect=true",
        percent_encode("google"), percent_encode(attempt.challenge), percent_encode(attempt.redirect_to));
    auto request = auth_request(http::Method::get, config, path);
    // The link is made for the account this token belongs to.
    request.bearer_auth(access_token);
    http::Response response = TRY(services.http.send(request));
    if (!response.is_success())
        return fail("identity-link init failed ({}): {}", http::status_text(response.status()),
                    backend_error_text(response));
    json::Value const reply = TRY(response.json());
    if (reply.is_object())
        if (auto const url = reply.find("url"); url != reply.end() && url->is_string())
            return url->get<std::string>();
    return fail("identity-link authorize returned no url");
}

// Opens the page for a claimed attempt and waits for the browser to come back.
Result<CallbackOutcome> visit_in_browser(GoogleSignIn const& flow, CallbackServer& server,
                                         std::string const& nonce, std::string const& url,
                                         std::string_view opening_line)
{
    // Claimed before the browser opens, so that even a very quick callback finds its nonce
    // waiting. A cancel sent since the ticket was taken makes this fail, and no page is opened.
    auto receiver = TRY(flow.listener.claim_sign_in(server, nonce, flow.ticket));
    LOG.info("{}", opening_line);
    if (auto opened = flow.app.open_url(url); !opened) {
        // Nobody will come back for this claim, and while it waited the next sign-in would be
        // refused.
        server.release_claim();
        return fail("Failed to open browser: {}", opened.error());
    }
    return wait_for_callback(server, receiver, flow.services.clock, flow.wait_limit);
}

// Stores the Google sign-in, makes it current and tells the panel.
void install_google_sign_in(GoogleSignIn const& flow, SupabaseSession session)
{
    // Stored first, so that whoever reacts to either event already finds the new session.
    set_current_session(flow.services, std::move(session));
    emit_oauth_complete(flow.app);
    emit_account_changed(flow.app);
}

Result<void> google_replace_flow(GoogleSignIn const& flow, BackendConfig const& config,
                                 CallbackServer& server)
{
    // A fresh verifier and nonce for this visit: after a refused link, the link's own attempt is
    // spent and its pair is not reused. The port is the one the caller's listener was asked for.
    OAuthAttempt const attempt = new_oauth_attempt(flow.listener_options.port);
    CallbackOutcome const outcome =
        TRY(visit_in_browser(flow, server, attempt.nonce, google_authorize_url(config.base_url, attempt),
                             "[oauth] opening the Google sign-in page (replace flow)"));
    // With the error case returned here, the outcome holds a CallbackCode and the std::get below
    // does not throw.
    if (auto const* error = std::get_if<CallbackError>(&outcome))
        return fail(google_error_text(error->error, error->error_description));
    // The verifier must come from the same attempt as the challenge in the page's address, since
    // PKCE has the backend hash the one and compare it with the other.
    auto session =
        exchange_pkce_code(flow.services, config, std::get<CallbackCode>(outcome).code, attempt.verifier);
    if (!session) {
        LOG.warn("[oauth] replace-flow code exchange failed: {}", session.error());
        return std::unexpected(session.error());
    }
    LOG.info("[oauth] replace sign-in complete");
    install_google_sign_in(flow, std::move(*session));
    return {};
}

} // namespace

std::string percent_encode(std::string_view text)
{
    std::string out;
    // Works on bytes, not characters, and as unsigned so that those above 0x7F give two hex
    // digits: a blank becomes "%20" and a UTF-8 "é" becomes "%C3%A9".
    for (unsigned char const c : text) {
        bool const unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string google_authorize_url(std::string_view base_url, OAuthAttempt const& attempt)
{
    return backend_url(base_url,
                       fmt::format("/auth/v1/authorize?provider=google&response_type=code&code_challenge="
                                   "{}&code_challenge_method=S256&redirect_to={}",
                                   percent_encode(attempt.challenge), percent_encode(attempt.redirect_to)));
}

Result<SupabaseSession> exchange_pkce_code(AccountServices const& services, BackendConfig const& config,
                                           std::string_view code, std::string_view verifier)
{
    // No access token is sent: the code together with its verifier stands for the sign-in, which
    // lets both flows share this call.
    auto request = auth_request(http::Method::post, config, "/auth/v1/token?grant_type=pkce");
    request.json(json::Value::object(
        { { "auth_code", std::string(code) }, { "code_verifier", std::string(verifier) } }));
    http::Response response = TRY(services.http.send(request));
    if (!response.is_success())
        return fail("PKCE exchange failed ({}): {}", http::status_text(response.status()),
                    body_text_or_empty(response));
    return read_token_reply(response, services.clock);
}

bool identity_link_refused(std::string_view error, std::string_view description)
{
    // Joined with a blank so that the words may stand in either field. "Identity is already linked
    // to another user" matches through "already" and "link"; "access_denied" has no "already" and
    // does not.
    std::string const text = unicode::to_lower(fmt::format("{} {}", error, description));
    return contains(text, "already") && (contains(text, "link") || contains(text, "regist") ||
                                         contains(text, "exist") || contains(text, "identit"));
}

std::string google_error_text(std::string_view error, std::string_view description)
{
    // The description is preferred as the fuller text; the bare error stands in when it is empty,
    // and a fixed sentence when both are.
    if (!description.empty())
        return fmt::format("Google sign-in failed: {}", description);
    if (!error.empty())
        return fmt::format("Google sign-in failed: {}", error);
    return "Google sign-in failed.";
}

Result<void> start_google_oauth(GoogleSignIn const& flow)
{
    BackendConfig const config = TRY(flow.services.backend_config());
    OAuthAttempt const attempt = new_oauth_attempt(flow.listener_options.port);
    // Started before any page is opened, because the browser must find the port answering. This
    // shared pointer also keeps the server alive while the helpers hold plain references to it.
    std::shared_ptr<CallbackServer> const server = TRY(flow.listener.ensure(flow.listener_options));

    // Having no usable session is not an error here, only a reason to sign in without linking.
    auto const token = fresh_session(flow.services);
    if (!token) {
        LOG.info("[oauth] no current session to link onto; using the replace flow");
        return google_replace_flow(flow, config, *server);
    }
    auto const link = request_identity_link(flow.services, config, *token, attempt);
    // Any failure to get the link address leads to the replace flow; the reason is only logged.
    if (!link) {
        LOG.warn("[oauth] in-place link unavailable ({}); using replace flow", link.error());
        return google_replace_flow(flow, config, *server);
    }

    // A timeout, a cancel or a browser that did not open returns from here through TRY, so none of
    // them brings up a second page.
    CallbackOutcome const outcome = TRY(visit_in_browser(
        flow, *server, attempt.nonce, *link, "[oauth] opening the Google consent page (in-place link)"));
    if (auto const* error = std::get_if<CallbackError>(&outcome)) {
        // These texts arrive in the callback's query, so control characters are escaped for the
        // log; the decision and the message to the user take the unescaped ones.
        std::string const shown_error = escape_controls(error->error);
        std::string const shown_description = escape_controls(error->error_description);
        LOG.info("[oauth] link callback returned error: {} — {}", shown_error, shown_description);
        // Only a refusal over an identity already in use goes on to a second visit; other errors,
        // such as the user declining consent, end the sign-in.
        if (!identity_link_refused(error->error, error->error_description))
            return fail(google_error_text(error->error, error->error_description));
        LOG.info("[oauth] in-place link refused ({}: {}); signing in to the account that owns it",
                 shown_error, shown_description);
        // Sent before the second page opens. That visit gets the full wait limit again, so with
        // the default of 240 seconds the two waits can come to 480.
        emit_oauth_second_window(flow.app);
        return google_replace_flow(flow, config, *server);
    }
    // Uses the verifier made at the top of this function, which belongs to the link request's
    // challenge.
    auto session =
        exchange_pkce_code(flow.services, config, std::get<CallbackCode>(outcome).code, attempt.verifier);
    if (!session) {
        LOG.warn("[oauth] in-place link code exchange failed: {}", session.error());
        return std::unexpected(session.error());
    }
    LOG.info("[oauth] in-place link complete, the account row is preserved");
    install_google_sign_in(flow, std::move(*session));
    return {};
}

void cancel_google_oauth(CallbackListener& listener, CallbackListener::Options const& options)
{
    // The error is that of starting the listener; it is logged at debug level and not passed on,
    // as the cancel has been counted all the same.
    if (auto cancelled = listener.cancel_sign_ins(options); !cancelled) {
        LOG.debug("[oauth] cancel: no callback server ({})", cancelled.error());
        return;
    }
    LOG.info("[oauth] sign-in cancelled by the user");
}

} // namespace korivane
