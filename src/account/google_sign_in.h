#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "account/callback_listener.h"
#include "account/hosted_account.h"

namespace korivane {

// What one Google sign-in needs: the account services, the handle that opens the browser and
// carries the events, and the process's loopback listener.
struct GoogleSignIn {
    AccountServices const& services;
    AppHandle& app;
    CallbackListener& listener;
    CallbackListener::Options listener_options {};
    // How long each browser visit is waited for.
    std::chrono::steady_clock::duration wait_limit = CALLBACK_WAIT_LIMIT;
    // Taken when the panel asked for this sign-in: a cancel sent after that ends it.
    CallbackListener::Ticket ticket {};
};

// Signs in with Google in the default browser: links Google to the current account where it can,
// else (or when Google's identity belongs to another account) signs in to that account instead.
Result<void> start_google_oauth(GoogleSignIn const& flow);
// Ends a waiting Google sign-in, and one asked for before the cancel that has not opened its browser
// yet; never fails.
void cancel_google_oauth(CallbackListener& listener, CallbackListener::Options const& options);

// Each byte outside A–Z, a–z, 0–9 and "-._~" as "%XX".
std::string percent_encode(std::string_view text);
std::string google_authorize_url(std::string_view base_url, OAuthAttempt const& attempt);
Result<SupabaseSession> exchange_pkce_code(AccountServices const& services, BackendConfig const& config,
                                           std::string_view code, std::string_view verifier);
// The link was refused because the Google identity already belongs to an account.
bool identity_link_refused(std::string_view error, std::string_view description);
std::string google_error_text(std::string_view error, std::string_view description);

} // namespace korivane
