/*
 * Counts the events of a streamed answer and turns the counts into one warning when the stream
 * fails. The reader calls record_stream_event for each decoded event and adds the bytes itself;
 * log_stream_failure supplies the present time to stream_failure_line, which only builds text.
 */
#include "router/clients/stream_tally.h"

#include <chrono>

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::deepseek" };

// Fractions of a millisecond are cut off, not rounded: 1999.9 ms gives 1999.
std::int64_t whole_ms(SteadyTime since, SteadyTime now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

} // namespace

void record_stream_event(StreamTally& tally, std::string_view type)
{
    // A type seen for the first time starts at 0 in the map and becomes 1 here.
    ++tally.events[std::string(type)];
    tally.last_event = std::string(type);
}

std::string stream_failure_line(StreamTally const& tally, std::string_view label, Error const& error,
                                std::uint64_t answer_len, std::optional<SteadyTime> last_growth,
                                SteadyTime now)
{
    std::string const grew = last_growth ? fmt::format("{} ms ago", whole_ms(*last_growth, now)) : "never";
    std::string events = "{";
    for (auto const& [type, count] : tally.events) {
        // A length above 1 means that an entry already follows the opening brace, so the first
        // entry gets no comma.
        if (events.size() > 1)
            events += ", ";
        events += fmt::format("\"{}\": {}", type, count);
    }
    events += '}';
    return fmt::format(
        "[stream] {} failed after {} ms: {}; answer {} chars, last grew {}; {} bytes; events {}; "
        "last event {}",
        label, whole_ms(tally.started, now), error.render(), answer_len, grew, tally.bytes, events,
        tally.last_event);
}

void log_stream_failure(StreamTally const& tally, std::string_view label, Error const& error,
                        std::uint64_t answer_len, std::optional<SteadyTime> last_growth, Clock const& clock)
{
    LOG.warn("{}", stream_failure_line(tally, label, error, answer_len, last_growth, clock.steady_now()));
}

} // namespace korivane
