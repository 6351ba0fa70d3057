/*
 * Drives the stream watchdog with scripted streams on a manual clock, so waits of minutes pass
 * without real time. A call first weighs the answer's length, then waits for the next item for as
 * long as the time since the last growth allows. The caller owns that growth time: GrowthClock
 * derives it from the answer's length, and it has to be updated before the next wait. The outcome
 * is an item, the end of the stream, the stream's own error, or one of the two watchdog errors,
 * which are told apart by type and not by text.
 */
#include <gtest/gtest.h>

#include "router/stream_watchdog.h"
#include "support/scripted_stream.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStream;
using Entry = ScriptedStream<std::string>::Entry;

// Holds the provider name as well as the window, so a test that expects this line has to pass
// "Anthropic" to the watchdog.
std::string const STALL_LINE = "[stream] Anthropic: the answer has not grown for 20000 ms -- stalled";

TEST(StreamWatchdog, ErrorKindsAreTypesWithTheirCodes)
{
    EXPECT_TRUE(stream_stalled_error().is<StreamStalled>());
    EXPECT_FALSE(stream_stalled_error().is<StreamRunaway>());
    EXPECT_TRUE(stream_runaway_error().is<StreamRunaway>());
    EXPECT_EQ(stream_stalled_error().render(), "stream_stalled");
    EXPECT_EQ(stream_runaway_error().render(), "stream_runaway");
    EXPECT_TRUE(stream_stalled_error().causes().empty());
    // The same text without the kind is any other failure.
    EXPECT_FALSE(Error("stream_stalled").is<StreamStalled>());
}

TEST(StreamWatchdog, RunawayIsCountedInBytesBeforeAnyWait)
{
    struct Case {
        std::string name;
        std::uint64_t length;
        bool runaway;
    };
    // Two bytes per character in UTF-8 put this text over the limit by bytes (16002) while it
    // stays far under it by characters (8001).
    std::string accented;
    for (int i = 0; i < 8001; ++i)
        accented += "é"; // 8001 characters, 16002 bytes
    // The limit itself is still allowed: 16000 passes and 16001 is a runaway.
    for (auto const& c :
         std::vector<Case> { { "at the limit", 16000, false },
                             { "one past", 16001, true },
                             { "multi-byte text under 16000 characters", accented.size(), true },
                             { "empty", 0, false } }) {
        ManualClock clock;
        ScriptedStream<std::string> stream(clock, { { std::string("next") } });
        log::CaptureScope logs;
        auto result =
            next_event_with_watchdog<std::string>(stream, "Gemini", c.length, clock.steady_now(), clock);
        if (c.runaway) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_TRUE(result.error().is<StreamRunaway>()) << c.name;
            // Zero reads shows that the length is judged before the stream is touched, although an
            // item was ready.
            EXPECT_EQ(stream.reads(), 0u) << c.name;
            EXPECT_TRUE(logs.contains(
                log::Level::warn,
                fmt::format("[stream] Gemini: the answer passed 16000 chars ({} so far) -- a runaway",
                            c.length)))
                << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(result->value(), "next") << c.name;
            EXPECT_TRUE(logs.lines().empty()) << c.name;
        }
    }
}

TEST(StreamWatchdog, NoStallLimitBeforeTheAnswerFirstGrows)
{
    ManualClock clock;
    // Ten minutes is thirty times the stall window. With no growth time there is nothing to
    // measure from, so the wait has no limit and a long reasoning phase survives.
    ScriptedStream<std::string> stream(clock, { { std::string("reasoning"), 10min } });
    log::CaptureScope logs;
    auto result = next_event_with_watchdog<std::string>(stream, "DeepSeek", 0, std::nullopt, clock);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(), "reasoning");
    EXPECT_TRUE(logs.lines().empty());
}

TEST(StreamWatchdog, WindowRunsFromTheLastGrowthWhateverArrives)
{
    struct Case {
        std::string name;
        std::chrono::milliseconds since_growth; // when the wait starts
        std::chrono::milliseconds item_after;   // when the next item arrives, from the start of the wait
        bool stalled;
        std::size_t reads;
    };
    // The time left is 20 s minus since_growth. After 5 s that is 15 s: an item at 14999 ms or at
    // exactly 15 s is delivered, one at 15001 ms is not, though its read had begun and counts as
    // 1. With 20 s or more already gone, nothing is read, even if an item is ready at once.
    for (auto const& c :
         std::vector<Case> { { "item inside the window", 5s, 14999ms, false, 1 },
                             { "item due exactly when the window closes wins", 5s, 15s, false, 1 },
                             { "item after the window", 5s, 15001ms, true, 1 },
                             { "window already closed: no read at all", 20s, 0ms, true, 0 },
                             { "long closed", 5min, 0ms, true, 0 },
                             { "just inside", 19999ms, 1ms, false, 1 } }) {
        ManualClock clock;
        SteadyTime const growth = clock.steady_now();
        clock.advance(c.since_growth);
        ScriptedStream<std::string> stream(clock, { { std::string("event"), c.item_after } });
        log::CaptureScope logs;

        auto result = next_event_with_watchdog<std::string>(stream, "Anthropic", 10, growth, clock);
        EXPECT_EQ(stream.reads(), c.reads) << c.name;
        if (c.stalled) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_TRUE(result.error().is<StreamStalled>()) << c.name;
            EXPECT_TRUE(logs.contains(log::Level::warn, STALL_LINE)) << c.name;
            // A stall may not be reported early: the clock must have reached the end of the
            // window.
            EXPECT_GE(clock.steady_now(), growth + STREAM_STALL_WINDOW) << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(result->value(), "event") << c.name;
            EXPECT_TRUE(logs.lines().empty()) << c.name;
        }
    }
}

TEST(StreamWatchdog, EventsThatDoNotGrowTheAnswerDoNotResetTheClock)
{
    // A client loop: the answer grows to 5 bytes once, then only keep-alives arrive every 6 s.
    ManualClock clock;
    // The first entry comes at once, so growth is stamped at 0 s. The ten keep-alives would last
    // until 60 s, far beyond the window. Five reads are expected: the text, three keep-alives and
    // the read that the closing window cuts short.
    std::vector<Entry> entries { { std::string("hello") } };
    for (int i = 0; i < 10; ++i)
        entries.push_back({ std::string(""), 6s });
    ScriptedStream<std::string> stream(clock, entries);
    log::CaptureScope logs;

    GrowthClock growth;
    std::string answer;
    std::optional<Error> failure;
    for (;;) {
        // Observing before the wait lets growth from the previous item restart the window. On the
        // first pass the answer is empty, so no growth time exists and the first read has no
        // limit.
        growth.observe(answer.size(), clock);
        auto item = next_event_with_watchdog<std::string>(stream, "Anthropic", answer.size(),
                                                          growth.last_growth, clock);
        if (!item) {
            failure = item.error();
            break;
        }
        // An item without a value is the normal end of the stream, which is distinct from the
        // error handled above.
        if (!*item)
            break;
        answer += **item;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->is<StreamStalled>());
    // Grown at 0 s; keep-alives at 6, 12 and 18 s; the window closes at 20 s.
    EXPECT_EQ(stream.reads(), 5u);
    EXPECT_EQ(growth.last_growth, SteadyTime(0ms));
    EXPECT_EQ(clock.steady_now(), SteadyTime(20s));
    EXPECT_EQ(logs.texts(), std::vector<std::string> { STALL_LINE });
}

TEST(StreamWatchdog, StreamEndAndErrorsPassThroughUnchanged)
{
    ManualClock clock;
    Error const broken = Error("error reading response body").with_cause("operation timed out");
    ScriptedStream<std::string> ending(clock, { { StreamEnd {} } });
    ScriptedStream<std::string> failing(clock, { { broken } });

    // Length 3 and a growth time of now keep both watchdog limits out of play, so what comes back
    // is the stream's own outcome.
    auto end = next_event_with_watchdog<std::string>(ending, "OpenAI", 3, clock.steady_now(), clock);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());

    auto failed = next_event_with_watchdog<std::string>(failing, "OpenAI", 3, clock.steady_now(), clock);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), broken);
    EXPECT_FALSE(failed.error().is<StreamStalled>());
}

TEST(GrowthClock, MovesOnlyWhenTheAnswerGetsLonger)
{
    ManualClock clock;
    GrowthClock growth;
    growth.observe(0, clock);
    EXPECT_EQ(growth.last_growth, std::nullopt);
    clock.advance(1s);
    growth.observe(4, clock);
    EXPECT_EQ(growth.last_len, 4u);
    EXPECT_EQ(growth.last_growth, SteadyTime(1s));
    clock.advance(1s);
    // Neither an equal nor a shorter length counts as growth, so the stamp stays at 1 s although
    // the clock reads 2 s.
    growth.observe(4, clock);
    growth.observe(3, clock);
    EXPECT_EQ(growth.last_growth, SteadyTime(1s));
    // After a reset the next wait is again without a stall limit, as for a new answer.
    growth.reset();
    EXPECT_EQ(growth.last_len, 0u);
    EXPECT_EQ(growth.last_growth, std::nullopt);
}

} // namespace
} // namespace korivane
