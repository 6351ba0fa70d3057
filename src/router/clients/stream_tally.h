#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/result.h"
#include "util/stream.h"

// How far a streamed Responses answer got, for the one warning written when it fails midway.
namespace korivane {

struct StreamTally {
    std::string last_event;
    SteadyTime started;
    // Bytes of the response body received so far.
    std::uint64_t bytes = 0;
    // Events per type; std::map keeps the types in ascending byte order, the order they are logged in.
    std::map<std::string, std::uint64_t> events;

    explicit StreamTally(SteadyTime start) : started(start) {}
};

void record_stream_event(StreamTally& tally, std::string_view type);

// "[stream] {label} failed after {ms} ms: {error}; answer {len} chars, last grew {never | N ms ago};
// {bytes} bytes; events {{"type": n, ...}}; last event {type}"
std::string stream_failure_line(StreamTally const& tally, std::string_view label, Error const& error,
                                std::uint64_t answer_len, std::optional<SteadyTime> last_growth,
                                SteadyTime now);

// Writes stream_failure_line as a warning of the Responses client.
void log_stream_failure(StreamTally const& tally, std::string_view label, Error const& error,
                        std::uint64_t answer_len, std::optional<SteadyTime> last_growth, Clock const& clock);

} // namespace korivane
