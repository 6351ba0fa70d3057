#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "desktop/background_work.h"
#include "platform/windows.h"
#include "util/clock.h"
#include "util/result.h"
#include "util/runtime.h"

// The per-request streaming context: what a model client hands every growth of the caption to
// while an answer streams, and the side work the first piece of a request starts.
namespace korivane {

// The steps-seen value that, with an empty piece, resets the caption before a resend.
inline constexpr std::int64_t STREAM_RESET = -1;

// When the first piece of a request arrived; shared with the request routine, which reads it
// after the answer for its time-to-first-token figure.
class FirstTokenSlot {
public:
    void store(std::chrono::steady_clock::time_point at);
    std::optional<std::chrono::steady_clock::time_point> load() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_at;
};

// The one sending end of the keep-warm worker's channel. The worker is started at the first
// hand-off, never earlier and never twice; every hand-off is sent under the link's lock.
class KeepWarmLink {
public:
    using Spawn = std::function<std::shared_ptr<Channel<WindowId>>()>;
    explicit KeepWarmLink(Spawn spawn) : m_spawn(std::move(spawn)) {}

    // A refused send (the worker has gone) is ignored: keeping the tree warm is only a speed-up.
    void send(WindowId window);

private:
    std::mutex m_mutex;
    Spawn m_spawn;
    std::shared_ptr<Channel<WindowId>> m_sender;
};

// What forwarding does outside the sink. The guidance flow fills these in from the window shell,
// the overlay, the capture and the accessibility reader; any left empty is skipped, so tests and
// clients' own tests can plug in only what they watch.
struct StreamSinkEffects {
    // Sends an event with its compact JSON payload to the pages. Failures are the hook's to drop.
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // Draws the caption so far as the overlay's subtitle (an empty text clears it).
    std::function<void(std::string const& caption)> show_subtitle;
    // A fresh capture of the window (the window in front when none) reduced to its fingerprint.
    ScreenshotHasher hash_target_screenshot;
    // Walks the window's accessibility tree so that the locate after the answer is quick.
    std::function<void(WindowId window)> prime_walk;
    // Process-wide; shared by every request.
    std::shared_ptr<KeepWarmLink> keep_warm;
    // Runs one side job off the request's task; false when it could not be started. Empty: the
    // blocking pool, whose bound keeps a burst of requests from starting a thread each.
    std::function<bool(TaskFunction job)> run_side_job;
    Clock const* clock = &SystemClock::instance();
};

// One request's streaming state. Created by the request's caller, handed by reference through the
// router to the client, which calls forward_stream_chunk on the request's own task, in stream
// order, never concurrently.
struct StreamSink {
    // The window fingerprinted at the first piece; none: the window in front.
    std::optional<WindowId> target_window;
    // The window walked and kept warm at the first piece; none: neither happens.
    std::optional<WindowId> a11y_window;
    // Every piece since the start of the request or the last reset.
    std::string streamed_text;
    // Survives a reset, so the first-piece work runs once per request, resend included.
    bool first_chunk_seen = false;
    std::shared_ptr<FirstTokenSlot> first_token_at = std::make_shared<FirstTokenSlot>();
    std::shared_ptr<FingerprintSlot> fingerprint = std::make_shared<FingerprintSlot>();
    StreamSinkEffects effects;
    // Stopped by the user's Cancel: every transfer of the exchange ends at once, and the client
    // starts no further step of it (a look, a retry, a resend).
    std::stop_token stop;
};

// The error of an exchange that the user's Cancel ended between two of its transfers; of the same
// kind as that of a transfer it ended (http::TransferCancelled).
Error exchange_cancelled_error();

// Forwards one piece of the caption: on the request's first piece records the time and starts the
// fingerprint and accessibility side jobs, appends the piece, emits "stream_chunk" and redraws the
// subtitle. With STREAM_RESET (the piece is ignored) empties the caption, emits "stream_reset" and
// redraws the subtitle. Does nothing once the sink's stop token is stopped. Never fails: the caption
// is a convenience and never fails a request.
void forward_stream_chunk(StreamSink& sink, std::string_view delta, std::int64_t steps_seen);

} // namespace korivane
