/*
 * Passes the pieces of a streamed answer to the user interface through the hooks in the sink's
 * effects. forward_stream_chunk is the way in: it drops pieces after a cancel, handles a reset
 * apart, and otherwise extends the sink's text, emits an event and redraws the subtitle. The first
 * piece also sets off one-time background work. FirstTokenSlot and KeepWarmLink guard their state
 * with their own mutexes.
 */
#include "router/stream_sink.h"

#include <algorithm>

#include "ai/types.h"
#include "util/http.h"
#include "util/log.h"

namespace korivane {

Error exchange_cancelled_error()
{
    return Error::of_kind<http::TransferCancelled>(std::string(http::TRANSFER_CANCELLED_TEXT));
}

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::streaming" };

void emit(StreamSink const& sink, std::string_view event, std::string payload_json)
{
    if (sink.effects.emit)
        sink.effects.emit(event, std::move(payload_json));
}

void redraw_subtitle(StreamSink const& sink)
{
    if (sink.effects.show_subtitle)
        sink.effects.show_subtitle(sink.streamed_text);
}

// The job goes either to the hook or, if none is set, to the shared pool; both report whether it
// was taken.
void start_side_job(StreamSinkEffects const& effects, std::string_view what, TaskFunction job)
{
    bool const started =
        effects.run_side_job ? effects.run_side_job(std::move(job)) : blocking_pool().post(std::move(job));
    // Nothing waits for these jobs: without the fingerprint the stale check is skipped, without
    // the walk the locate is merely slower.
    if (!started)
        LOG.warn("[stream] could not start the {} side job", what);
}

void first_chunk_work(StreamSink& sink)
{
    auto const& effects = sink.effects;
    sink.first_token_at->store(effects.clock->steady_now());

    if (effects.hash_target_screenshot) {
        // Captures copies and not the sink, since the job may still run after the sink is gone.
        start_side_job(effects, "fingerprint",
                       [window = sink.target_window, slot = sink.fingerprint,
                        hash = effects.hash_target_screenshot]() mutable {
                           fingerprint_worker(window, std::move(slot), hash);
                       });
    }

    if (!sink.a11y_window)
        return;
    WindowId const window = *sink.a11y_window;
    if (effects.prime_walk)
        start_side_job(effects, "accessibility walk", [window, walk = effects.prime_walk] { walk(window); });
    // Window 0 is never sent to keep-warm, though the walk above still receives it.
    if (window != 0 && effects.keep_warm)
        effects.keep_warm->send(window);
}

} // namespace

void FirstTokenSlot::store(std::chrono::steady_clock::time_point at)
{
    std::lock_guard guard(m_mutex);
    m_at = at;
}

std::optional<std::chrono::steady_clock::time_point> FirstTokenSlot::load() const
{
    std::lock_guard guard(m_mutex);
    return m_at;
}

void KeepWarmLink::send(WindowId window)
{
    // Held while spawning too, so two callers cannot each create a sender. If spawning yields
    // none, the next send tries again.
    std::lock_guard guard(m_mutex);
    if (!m_sender && m_spawn)
        m_sender = m_spawn();
    if (m_sender)
        (void)m_sender->send(window);
}

void forward_stream_chunk(StreamSink& sink, std::string_view delta, std::int64_t steps_seen)
{
    // The user cancelled the request: its caption is not drawn again over the cleared screen.
    if (sink.stop.stop_requested())
        return;
    // Tested before the count is used as a number, because the reset marker arrives in the same
    // parameter.
    if (steps_seen == STREAM_RESET) {
        sink.streamed_text.clear();
        emit(sink, "stream_reset", "null");
        redraw_subtitle(sink);
        return;
    }

    // A reset leaves this flag set, so a resent request does not repeat the first-chunk work.
    if (!sink.first_chunk_seen) {
        sink.first_chunk_seen = true;
        first_chunk_work(sink);
    }

    sink.streamed_text.append(delta);
    std::string payload;
    // A negative count is raised to 0 first; cast directly, -1 would become 18446744073709551615.
    write_stream_chunk_payload(
        payload, StreamChunkPayload { std::string(delta),
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(steps_seen, 0)) });
    emit(sink, "stream_chunk", std::move(payload));
    redraw_subtitle(sink);
}

} // namespace korivane
