#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "account/backend_call.h"
#include "account/hosted_sign_in.h"
#include "util/clock.h"
#include "util/result.h"

namespace korivane {

class AppHandle;
class CredentialVault;

// What the account operations need of the program, gathered by the command layer.
//
// Locks: `backend_config` takes the short lock of the settings in force for a moment, and
// `reset_relay` never waits (a model exchange under way takes the reset when it lets go of the
// router); the sign-in lock inside `sign_in` is the innermost lock, so the configuration is always
// read before a refresh is waited for, and no call here holds one lock while it waits for the other.
struct AccountServices {
    // The hosted backend's base URL and key as the settings in force name them (never waiting for a
    // model exchange): "SUPABASE_URL not configured", "SUPABASE_ANON_KEY not configured".
    std::function<Result<BackendConfig>()> backend_config;
    // When the relay is the router's active client: forgets what it recorded from its last reply,
    // at once, or as soon as the model exchange under way is over. Never waits.
    std::function<void()> reset_relay;
    // The one holder of the sign-in, shared with the relay client; saves what it is given.
    HostedSignIn& sign_in;
    http::HttpClient http;
    Clock const& clock;
};

// The access token of the current sign-in, refreshed (and saved) first when it expires within a
// minute: "Not signed in", the configuration's texts, "Session refresh failed: {}". Refreshes never
// overlap; a caller that waited for one uses its sign-in.
Result<std::string> fresh_session(AccountServices const& services);

struct SignedInCall {
    BackendConfig config;
    std::string access_token;
};
// The configuration, then the fresh access token.
Result<SignedInCall> require_session(AccountServices const& services);

// Makes a new sign-in current, for the account code and the relay alike; it is saved first.
void set_current_session(AccountServices const& services, SupabaseSession session);

// Signs up a new anonymous user; stores nothing.
Result<SupabaseSession> anonymous_sign_up(http::HttpClient const& http, BackendConfig const& config,
                                          Clock const& clock);

// Forgets the current sign-in everywhere (the relay's recorded reply values, the stored record)
// and puts a new anonymous one in its place. When the sign-up fails, no sign-in remains.
Result<void> replace_with_anonymous_session(AccountServices const& services, BackendConfig const& config);

// Stores a sign-in file that still holds plain tokens again, so that they move into the secret
// store. True when the secret store took them and the file now holds the marker.
bool migrate_stored_session(std::filesystem::path const& path, CredentialVault const& vault);

// The three account events, with a null payload, sent by way of the panel window: nothing is sent
// when it does not exist.
void emit_account_changed(AppHandle& app);
void emit_oauth_complete(AppHandle& app);
void emit_oauth_second_window(AppHandle& app);

// A sign-in handed back by one of the backend's token endpoints.
Result<SupabaseSession> read_token_reply(http::Response& response, Clock const& clock);

} // namespace korivane
