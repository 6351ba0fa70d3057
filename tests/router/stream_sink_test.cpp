/*
 * Drives forward_stream_chunk with recorded effects and checks what one piece of caption text sets
 * off. A piece is added to the sink's text, sent to the pages on its own and shown in the overlay
 * as the whole text so far. The first piece of a request also stamps the time, asks for the
 * fingerprint and accessibility walk jobs, and hands the window to the keep-warm worker. A reset
 * empties the text without making that first-piece work run again, and a stop request makes the
 * sink ignore everything after it.
 */
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/stream_sink.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// Records every effect of forwarding; side jobs are queued and run when the test says so.
struct SinkRecorder {
    ManualClock clock;
    std::vector<std::string> events;
    std::vector<std::string> subtitles;
    std::vector<std::optional<WindowId>> hashed;
    std::vector<WindowId> walked;
    std::vector<TaskFunction> jobs;
    bool refuse_jobs = false;
    int spawned_workers = 0;
    std::shared_ptr<Channel<WindowId>> keep_warm_channel = std::make_shared<Channel<WindowId>>();
    StreamSink sink;

    // The hooks capture this and the sink points at the recorder's own clock, so a recorder must
    // not be copied or moved once built.
    SinkRecorder(std::optional<WindowId> target, std::optional<WindowId> a11y)
    {
        sink.target_window = target;
        sink.a11y_window = a11y;
        auto& fx = sink.effects;
        fx.emit = [this](std::string_view event, std::string payload) {
            events.push_back(std::string(event) + " " + payload);
        };
        fx.show_subtitle = [this](std::string const& caption) { subtitles.push_back(caption); };
        // Returns a fixed value, so a test can tell that the result of the job ended up in the
        // sink's fingerprint.
        fx.hash_target_screenshot = [this](std::optional<WindowId> window) -> std::optional<std::uint64_t> {
            hashed.push_back(window);
            return 0xABCDu;
        };
        fx.prime_walk = [this](WindowId window) { walked.push_back(window); };
        fx.keep_warm = std::make_shared<KeepWarmLink>([this] {
            ++spawned_workers;
            return keep_warm_channel;
        });
        fx.run_side_job = [this](TaskFunction job) {
            // Returning false tells the sink that the job was not taken. The job is dropped and
            // does not show up in jobs.
            if (refuse_jobs)
                return false;
            jobs.push_back(std::move(job));
            return true;
        };
        fx.clock = &clock;
    }

    // Runs the jobs on the test's own thread, in the order they were queued. A job must not queue
    // another one here, since growing the vector would break the loop over it.
    void run_jobs()
    {
        for (auto& job : jobs)
            job();
        jobs.clear();
    }

    // Empties the channel as it reads, so a second call returns only the windows sent since the
    // first.
    std::vector<WindowId> kept_warm()
    {
        std::vector<WindowId> windows;
        while (auto window = keep_warm_channel->try_recv())
            windows.push_back(*window);
        return windows;
    }
};

TEST(StreamSink, ThreePiecesEmitTheirOwnDeltaAndGrowTheSubtitle)
{
    SinkRecorder r(WindowId { 7 }, WindowId { 7 });
    auto const start = r.clock.steady_now();
    forward_stream_chunk(r.sink, "Click ", 1);
    // Moves the clock after the first piece, so a stamp taken or renewed by a later piece would
    // differ from start.
    r.clock.advance(50ms);
    forward_stream_chunk(r.sink, "the \"Save\"", 1);
    forward_stream_chunk(r.sink, " button", 2);

    EXPECT_EQ(r.events, (std::vector<std::string> { R"(stream_chunk {"delta":"Click ","steps_seen":1})",
                                                    R"(stream_chunk {"delta":"the \"Save\"","steps_seen":1})",
                                                    R"(stream_chunk {"delta":" button","steps_seen":2})" }));
    EXPECT_EQ(r.subtitles,
              (std::vector<std::string> { "Click ", "Click the \"Save\"", "Click the \"Save\" button" }));
    EXPECT_EQ(r.sink.streamed_text, "Click the \"Save\" button");
    EXPECT_EQ(r.sink.first_token_at->load(), start);

    // The side jobs start once, at the first piece, and the window is kept warm once.
    EXPECT_EQ(r.jobs.size(), 2u);
    // The fingerprint stays empty until the queued job has run: forwarding a piece only asks for
    // the hash and does not wait for it.
    EXPECT_FALSE(r.sink.fingerprint->load().has_value());
    r.run_jobs();
    EXPECT_EQ(r.hashed, (std::vector<std::optional<WindowId>> { 7 }));
    EXPECT_EQ(r.walked, (std::vector<WindowId> { 7 }));
    EXPECT_EQ(r.sink.fingerprint->load(), 0xABCDu);
    EXPECT_EQ(r.kept_warm(), (std::vector<WindowId> { 7 }));
}

// The reset is told by the step count STREAM_RESET, and the text that comes with it is not used.
// The 20 seconds between the pieces would show if "Fresh" stamped the time again, and the counts
// of 2 jobs and 1 window would grow if it were treated as a first piece.
TEST(StreamSink, ResetEmptiesTheCaptionButTheFirstPieceWorkRunsOncePerRequest)
{
    SinkRecorder r(WindowId { 7 }, WindowId { 7 });
    forward_stream_chunk(r.sink, "Half an ans", 1);
    auto const first_token = r.sink.first_token_at->load();
    r.clock.advance(20s);
    forward_stream_chunk(r.sink, "ignored", STREAM_RESET);
    EXPECT_EQ(r.sink.streamed_text, "");
    EXPECT_EQ(r.events.back(), "stream_reset null");
    EXPECT_EQ(r.subtitles.back(), "");

    forward_stream_chunk(r.sink, "Fresh", 1);
    EXPECT_EQ(r.sink.streamed_text, "Fresh");
    EXPECT_EQ(r.subtitles.back(), "Fresh");
    EXPECT_EQ(r.sink.first_token_at->load(), first_token);
    EXPECT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.kept_warm().size(), 1u);
}

// Once the user has cancelled the request, what its client still forwards reaches neither the pages
// nor the overlay, starts no side job and no longer grows the caption: the cleared screen stays clear.
TEST(StreamSink, ACancelledRequestForwardsNothingMore)
{
    SinkRecorder r(WindowId { 7 }, WindowId { 7 });
    std::stop_source cancel;
    r.sink.stop = cancel.get_token();
    forward_stream_chunk(r.sink, "Click ", 1);
    cancel.request_stop();
    forward_stream_chunk(r.sink, "Save", 1);
    // Even a reset is ignored after the stop, so the sink's text stays at "Click " and no empty
    // subtitle is sent.
    forward_stream_chunk(r.sink, "", STREAM_RESET);

    EXPECT_EQ(r.sink.streamed_text, "Click ");
    EXPECT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.subtitles, std::vector<std::string> { "Click " });
    EXPECT_EQ(r.jobs.size(), 2u) << "only the first piece's side jobs";

    // The token is already stopped when this sink gets its first piece, so the stop has to be
    // looked at before the first-piece work begins.
    SinkRecorder late(WindowId { 7 }, WindowId { 7 });
    late.sink.stop = cancel.get_token();
    forward_stream_chunk(late.sink, "Click", 1);
    EXPECT_TRUE(late.events.empty());
    EXPECT_TRUE(late.subtitles.empty());
    EXPECT_TRUE(late.jobs.empty()) << "side jobs for a request cancelled before its first piece";
}

// The two windows act separately: target decides what is hashed, a11y what is walked and kept
// warm. A missing target still starts the hash job, with no window given, while a missing a11y
// window starts no walk.
TEST(StreamSink, WhichSideJobsStartDependsOnTheWindows)
{
    struct Case {
        std::optional<WindowId> target;
        std::optional<WindowId> a11y;
        std::vector<std::optional<WindowId>> hashed;
        std::vector<WindowId> walked;
        std::vector<WindowId> kept_warm;
    };
    for (auto const& c : std::vector<Case> {
             // A capture of a whole screen: the window in front is hashed, nothing is walked.
             { std::nullopt, std::nullopt, { std::nullopt }, {}, {} },
             { 5, 9, { 5 }, { 9 }, { 9 } },
             // A zero handle is walked (the walk ignores it) but never sent to the keep-warm worker.
             { 5, 0, { 5 }, { 0 }, {} },
         }) {
        SinkRecorder r(c.target, c.a11y);
        forward_stream_chunk(r.sink, "x", 1);
        r.run_jobs();
        EXPECT_EQ(r.hashed, c.hashed);
        EXPECT_EQ(r.walked, c.walked);
        EXPECT_EQ(r.kept_warm(), c.kept_warm);
    }
}

// Each request has its own sink, but all three share one link, and the link calls its spawner only
// for the first hand-off. Window 3 is sent again after 4, so repeats are not merged. The side jobs
// never run here, which shows that the hand-off does not go through them.
TEST(StreamSink, TheKeepWarmWorkerStartsOnceForEveryRequest)
{
    int spawned = 0;
    auto channel = std::make_shared<Channel<WindowId>>();
    auto link = std::make_shared<KeepWarmLink>([&] {
        ++spawned;
        return channel;
    });
    for (WindowId window : { 3, 4, 3 }) {
        StreamSink sink;
        sink.a11y_window = window;
        sink.effects.keep_warm = link;
        sink.effects.run_side_job = [](TaskFunction) { return true; };
        forward_stream_chunk(sink, "x", 1);
    }
    EXPECT_EQ(spawned, 1);
    std::vector<WindowId> sent;
    while (auto window = channel->try_recv())
        sent.push_back(*window);
    EXPECT_EQ(sent, (std::vector<WindowId> { 3, 4, 3 }));

    // A worker that has gone refuses the hand-off; the caption goes on.
    channel->close();
    StreamSink sink;
    sink.a11y_window = 8;
    sink.effects.keep_warm = link;
    sink.effects.run_side_job = [](TaskFunction) { return true; };
    forward_stream_chunk(sink, "x", 1);
    EXPECT_EQ(sink.streamed_text, "x");
}

TEST(StreamSink, RefusedSideJobsAreLoggedAndTheCaptionGoesOn)
{
    // Has to exist before the piece is forwarded, as the warnings are logged during that call.
    log::CaptureScope logs;
    SinkRecorder r(WindowId { 7 }, WindowId { 7 });
    r.refuse_jobs = true;
    forward_stream_chunk(r.sink, "Go", 1);
    EXPECT_EQ(r.events.size(), 1u);
    EXPECT_FALSE(r.sink.fingerprint->load().has_value());
    EXPECT_TRUE(logs.contains(log::Level::warn, "[stream] could not start the fingerprint side job"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[stream] could not start the accessibility walk side job"));
}

// The other effects are left unset, so forwarding has to skip each missing one instead of calling
// it, for a reset as well as for a piece.
TEST(StreamSink, AnEmptySinkForwardsWithoutEffects)
{
    StreamSink sink;
    sink.effects.run_side_job = [](TaskFunction) { return true; };
    forward_stream_chunk(sink, "a", 1);
    forward_stream_chunk(sink, "", STREAM_RESET);
    forward_stream_chunk(sink, "b", 1);
    EXPECT_EQ(sink.streamed_text, "b");
}

// Leaves run_side_job at its default, so the hash really runs on another thread and the promise
// carries the window back. Taking the future after forwarding is fine, because a promise keeps a
// value that was set earlier. The limit of 10 seconds turns a job that never runs into a failure
// instead of a hang.
TEST(StreamSink, SideJobsRunOnTheBlockingPoolByDefault)
{
    StreamSink sink;
    std::promise<std::optional<WindowId>> hashed;
    sink.effects.hash_target_screenshot =
        [&](std::optional<WindowId> window) -> std::optional<std::uint64_t> {
        hashed.set_value(window);
        return 1;
    };
    sink.target_window = 12;
    forward_stream_chunk(sink, "x", 1);
    auto future = hashed.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), WindowId { 12 });
}

} // namespace
} // namespace korivane
