/*
 * Fills a tally under a manual clock and checks the one-line failure text built from it, both as a
 * returned string and as a logged warning.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "router/clients/stream_tally.h"
#include "router/stream_watchdog.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

TEST(StreamTally, CountsEventsInByteOrderAndKeepsTheLast)
{
    ManualClock clock;
    StreamTally tally(clock.steady_now());
    // Arrival order b, a, b differs from the sorted order that the map comparison and the printed
    // events need.
    for (auto type : { "b", "a", "b" })
        record_stream_event(tally, type);
    EXPECT_EQ(tally.events, (std::map<std::string, std::uint64_t> { { "a", 1 }, { "b", 2 } }));
    EXPECT_EQ(tally.last_event, "b");

    tally.bytes = 512;
    // Growth is stamped 1200 ms after the start and the clock then moves to 1500 ms, which gives
    // the 300 ms in the line.
    SteadyTime const grew = clock.steady_now() + 1200ms;
    clock.advance(1500ms);
    EXPECT_EQ(
        stream_failure_line(tally, "OpenAI", stream_stalled_error(), 42, grew, clock.steady_now()),
        "[stream] OpenAI failed after 1500 ms: stream_stalled; answer 42 chars, last grew 300 ms ago; 512 "
        "bytes; events {\"a\": 1, \"b\": 2}; last event b");
}

TEST(StreamTally, FailureBeforeAnyEventOrGrowth)
{
    ManualClock clock;
    StreamTally const tally(clock.steady_now());
    clock.advance(7ms);
    log::CaptureScope capture;
    log_stream_failure(tally, "OpenAI", Error("connection reset"), 0, std::nullopt, clock);
    EXPECT_TRUE(capture.contains(log::Level::warn,
                                 "[stream] OpenAI failed after 7 ms: connection reset; answer 0 "
                                 "chars, last grew never; 0 bytes; events {}; last event "));
}

} // namespace
} // namespace korivane
