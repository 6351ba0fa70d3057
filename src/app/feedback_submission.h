#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/hosted_sign_in.h"
#include "settings/config.h"
#include "settings/settings_payload.h"
#include "util/clock.h"
#include "util/guarded.h"
#include "util/http.h"
#include "util/json/value.h"
#include "util/result.h"

namespace korivane {

class CommandTable;

// The longest that a text the user typed travels in a report, in characters.
inline constexpr std::size_t FEEDBACK_TEXT_MAX_CHARS = 500;
// The upload is sent outside every lock, but a report that never ends would still hold its task.
inline constexpr std::chrono::seconds FEEDBACK_UPLOAD_TIMEOUT { 30 };
inline constexpr std::chrono::seconds FEEDBACK_UPLOAD_CONNECT_TIMEOUT { 10 };

// True when a base URL names this machine or the local network: empty or unparsable text, a URL
// without a host, a loopback, private or link-local IPv4 address or 0.0.0.0, the IPv6 loopback,
// unspecified, link-local or unique-local address, or "localhost" and names under .localhost,
// .local, .lan, .internal, .intranet and .home.arpa (trailing dots and case ignored). The host is
// the one the WHATWG URL Standard reads.
bool is_local_endpoint(std::string_view base_url);

// One typed text prepared for the records: absent when it may not be kept or holds only white
// space; otherwise trimmed and cut to its first FEEDBACK_TEXT_MAX_CHARS characters.
std::optional<std::string> clip_feedback_text(std::optional<std::string> text, bool keep);

// What a report reads and where it goes.
struct FeedbackContext {
    // The settings in force, read under their short lock: a report never waits for a model
    // exchange.
    Guarded<AiConfig>& settings;
    HostedSignIn& sign_in;
    // Where the local row goes; none: no row.
    std::optional<std::filesystem::path> data_dir;
    Clock const& clock = SystemClock::instance();
    // The refresh of an expiring sign-in; the upload (a new client for each report).
    http::HttpOptions refresh_http = session_refresh_http_options();
    http::HttpOptions upload_http = { .timeout = FEEDBACK_UPLOAD_TIMEOUT,
                                      .connect_timeout = FEEDBACK_UPLOAD_CONNECT_TIMEOUT };
};

// Handles one report: the local row under training capture, then the upload to the hosted
// backend's feedback table unless the model runs locally. Blocking (the secret store, the
// network); call from a worker thread. Errors: "SUPABASE_URL not configured",
// "SUPABASE_ANON_KEY not configured", "submit_feedback failed ({status}): {code} {message}", or
// the HTTP client's own text.
//
// Locks: the settings' short lock briefly, twice, to copy settings; then, with no other lock held,
// the sign-in lock for a refresh. The upload runs outside both.
Result<void> submit_feedback(FeedbackPayload payload, FeedbackContext const& context);

// The dispatcher's form: reads the `payload` argument first, then submits.
Result<void> submit_feedback_command(json::Value const& args, FeedbackContext const& context);

// Registers `submit_feedback` as a task.
void add_feedback_command(CommandTable& table);

} // namespace korivane
