#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/hosted_sign_in.h"
#include "ai/types.h"
#include "router/clients/model_answer.h"
#include "router/stream_sink.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/json/value.h"
#include "util/result.h"

namespace korivane {

// The tier the relay chose by itself for the last reply, and its price in coins.
struct AutoTier {
    std::string tier;
    std::int64_t price = 0;
    bool operator==(AutoTier const&) const = default;
};

// What the relay's last replies reported, for the router and the guidance flows.
struct RelayStatus {
    // The last "x-coin-balance"; a reply without it leaves it as it was.
    std::optional<std::int64_t> coin_balance;
    // The "model" of the last 2xx reply with a JSON body.
    std::optional<std::string> routed_model;
    // Set by a 2xx reply carrying both tier headers, emptied by every other 2xx reply.
    std::optional<AutoTier> auto_tier;
    bool operator==(RelayStatus const&) const = default;
};

// The exact error of a 402 that says the account has run out of coins; the guidance flow
// recognises it and tells the panel.
inline constexpr std::string_view INSUFFICIENT_COINS = "insufficient_coins";
// The app version the relay is told about.
inline constexpr std::string_view RELAY_APP_VERSION = "0.7.47";

struct ManagedClientSettings {
    std::string supabase_url;
    std::string anon_key;
    std::string model = "managed";
    std::string tier = "regular";
    // Covers connecting, the headers and the whole body of one relay request.
    std::chrono::seconds timeout { 90 };
    // The refresh and the anonymous sign-up run inside the router's lock, so they are bounded too.
    http::HttpOptions auth_http = session_refresh_http_options();
    // Extra trust for both clients (tests serve TLS with their own CA).
    std::optional<std::string> ca_file;
    Clock const* clock = &SystemClock::instance();
};

// The hosted relay: each guidance request goes to the maker's backend with the hosted sign-in, and
// the relay picks the model and charges coins. Answers arrive whole; nothing is streamed.
//
// ensure_relay_session and send_relay_request block on the network (bounded by the time-outs):
// call them from the router's worker, which holds the router lock across both. The status has a
// short lock of its own and may be read from any thread.
class ManagedClient {
public:
    // Keeps a sign-in that stays valid for more than a minute, else refreshes it or, when there is
    // none or the backend refused its refresh token, signs up anonymously. A refresh that failed
    // for a passing reason fails here and keeps the sign-in; so does a stored sign-in that the
    // locked keyring will not hand over.
    Result<void> ensure_relay_session();
    // One relay request for the messages of build_relay_messages. The error text is shown to the
    // user (after URL redaction).
    Result<ModelAnswer> send_relay_request(std::vector<json::Value> const& messages, StreamSink& sink);

    // Forgets the status (sign-out, account deletion).
    void reset_managed_session();
    // What the replies of the current sign-in recorded; nothing of a sign-in that is gone.
    RelayStatus status() const;
    std::optional<std::string> routed_model() const;
    std::optional<std::int64_t> coin_balance() const;
    // Reads the auto-chosen tier and empties it, so each choice is announced once.
    std::optional<AutoTier> take_auto_tier();
    // Gives `report` the status while the sign-in it was recorded for stays current (see
    // HostedSignIn::while_current): nothing when another sign-in has taken its place. `report`
    // must not wait for anything.
    void report_status(std::function<void(RelayStatus&)> const& report);

    bool expected_result() const { return m_expected_result; }
    void set_expected_result(bool on) { m_expected_result = on; }
    HostedSignIn& sign_in() const { return *m_sign_in; }
    std::string const& model() const { return m_settings.model; }

private:
    friend Result<std::unique_ptr<ManagedClient>> new_managed_client(ManagedClientSettings settings,
                                                                     std::shared_ptr<HostedSignIn> sign_in);
    ManagedClient(ManagedClientSettings settings, std::shared_ptr<HostedSignIn> sign_in,
                  http::HttpClient http, http::HttpClient auth_http);

    Result<void> sign_up_anonymously();
    // Both record only while the sign-in numbered `sign_in` is current: a reply that comes after a
    // sign-out or another sign-in is not the account's that the program now uses.
    void store_reply_headers(http::Response const& response, std::uint64_t sign_in);
    Result<ModelAnswer> read_reply(json::Value const& reply, StreamSink& sink, std::uint64_t sign_in);
    // Whether the status was recorded for the sign-in that is current; the caller holds the status
    // lock.
    bool status_current_locked() const;

    ManagedClientSettings m_settings;
    std::shared_ptr<HostedSignIn> m_sign_in;
    http::HttpClient m_http;
    http::HttpClient m_auth_http;
    bool m_expected_result = false;

    // Never held across a wait; the sign-in's inner lock may be taken inside it.
    mutable std::mutex m_status_mutex;
    RelayStatus m_status;
    // The number of the sign-in whose replies recorded m_status.
    std::uint64_t m_status_sign_in = 0;
};

// Builds the relay client over the application's one hosted sign-in (a memory-only one when none
// is given). A client rebuilt on a settings save is given the same holder, so it keeps the sign-in.
// Fails only when an HTTP client cannot be built.
Result<std::unique_ptr<ManagedClient>> new_managed_client(ManagedClientSettings settings,
                                                          std::shared_ptr<HostedSignIn> sign_in);

// A header value the relay's readers accept: visible ASCII and tabs only. An integer header is an
// optional sign and decimal digits that fit 64 bits; anything else counts as absent.
std::optional<std::int64_t> relay_integer_header(std::optional<std::string_view> value);
std::optional<std::string> relay_text_header(std::optional<std::string_view> value);

} // namespace korivane
