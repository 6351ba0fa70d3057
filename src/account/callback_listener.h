#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/clock.h"
#include "util/result.h"
#include "util/runtime.h"

namespace korivane {

// One Google sign-in attempt: the PKCE verifier and its S256 challenge, the nonce the browser
// brings back and the loopback address the backend redirects it to.
struct OAuthAttempt {
    std::string verifier;    // 86 characters
    std::string challenge;   // 43 characters
    std::string redirect_to; // "http://localhost:{port}/callback?st={nonce}"
    std::string nonce;       // 32 lower-case hex digits
    std::uint16_t port = 0;
};

OAuthAttempt new_oauth_attempt(std::uint16_t port);
// Unpadded Base64url of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);

// What the browser's callback hands the waiting sign-in.
struct CallbackCode {
    std::string code;
    bool operator==(CallbackCode const&) const = default;
};
struct CallbackError {
    std::string error;
    std::string error_description; // may be empty
    bool operator==(CallbackError const&) const = default;
};
using CallbackOutcome = std::variant<CallbackCode, CallbackError>;

struct CallbackQuery {
    std::optional<std::string> st;
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::string error_description;
};

CallbackQuery parse_callback_query(std::string_view query);
// "+" is a blank, "%XX" the byte it names; the result is read as UTF-8 (invalid bytes: U+FFFD).
std::string decode_query_value(std::string_view value);

enum class CallbackPage { done, bounce, expired, already_done };
std::string render_callback_page(CallbackPage page);

// The text with control characters written as escapes, for log lines that quote a visitor.
std::string escape_controls(std::string_view text);

// The listener's shared state: the one sign-in claim. Its lock is short and never held across a
// wait, a read or a write.
class CallbackServer {
public:
    using Receiver = OneShot<CallbackOutcome>::Receiver;

    // Makes the claim for one sign-in; refused while another sign-in still waits on its claim.
    Result<Receiver> claim_sign_in(std::string nonce);
    // Ends a waiting claim without an answer (the browser could not be opened, the user cancelled,
    // the wait ran out); the waiting sign-in then sees "no code in callback".
    void release_claim();
    // The reply to one request as the browser sent it (what one read gave).
    std::string answer_request(std::string_view request_bytes);
    // Picks the page for a callback and hands the outcome to the waiting sign-in.
    CallbackPage deliver_callback(std::optional<CallbackOutcome> outcome);

private:
    struct Pending {
        std::string nonce;
        OneShot<CallbackOutcome>::Sender sender;
    };
    struct Empty {};
    struct Handled {};

    std::optional<std::string> pending_nonce() const;

    mutable std::mutex m_mutex;
    std::variant<Empty, Pending, Handled> m_claim;
    bool m_bounce_served = false;
};

inline constexpr std::chrono::seconds CALLBACK_WAIT_LIMIT { 240 };

// Waits for the claim's answer: the outcome, "no code in callback" when the claim ended without
// one, or the time-out text after `limit` (the claim is then released).
Result<CallbackOutcome> wait_for_callback(CallbackServer& server, CallbackServer::Receiver& receiver,
                                          Clock const& clock,
                                          std::chrono::steady_clock::duration limit = CALLBACK_WAIT_LIMIT);

// The loopback listener of the process: started on first use, then kept until the process ends
// (or this object goes, in tests), so that a browser that comes back late still gets a page.
class CallbackListener {
public:
    struct Options {
        std::uint16_t port = 9876;
        // How long a connection may take to send its request.
        std::chrono::milliseconds read_limit { std::chrono::seconds(10) };
        // Connections waiting for their request at once; a newcomer beyond them closes the one that
        // has waited longest.
        std::size_t connections_at_once = 16;
    };

    // A sign-in's place among the panel's requests: how many cancels came before it was asked for.
    struct Ticket {
        std::uint64_t cancels_before = 0;
    };

    CallbackListener();
    ~CallbackListener();
    CallbackListener(CallbackListener const&) = delete;
    CallbackListener& operator=(CallbackListener const&) = delete;

    // The running server, binding 127.0.0.1 and the port first when nothing runs yet. Concurrent
    // first calls start one listener; a failed start stores nothing.
    Result<std::shared_ptr<CallbackServer>> ensure(Options const& options);

    // Taken when the panel asks for a sign-in, in the order of its requests.
    Ticket sign_in_ticket();
    // Claims the server for the sign-in holding `ticket`; refused with "no code in callback" when a
    // cancel has come since the ticket was taken. A sign-in talks to the backend before it claims,
    // so a cancel sent after it may well arrive first: the sign-in must then not open the browser.
    Result<CallbackServer::Receiver> claim_sign_in(CallbackServer& server, std::string nonce, Ticket ticket);
    // Ends every sign-in asked for so far: the one waiting on its claim and those not claimed yet.
    // Starts the listener when it does not run yet (the error of that start; the cancel holds then
    // too).
    Result<void> cancel_sign_ins(Options const& options);

private:
    class AcceptLoop;

    Result<std::shared_ptr<CallbackServer>> ensure_locked(Options const& options);

    // Taken before the server's own lock, never after it.
    std::mutex m_mutex;
    std::shared_ptr<CallbackServer> m_server;
    std::unique_ptr<AcceptLoop> m_loop;
    std::uint64_t m_cancels = 0;
};

} // namespace korivane
