/*
 * Feeds streamed pieces of an instruction through forward_stream_chunk and checks what reaches the
 * pages, the overlay and the background work. A test gets a sink from sink_for, forwards pieces,
 * then reads what the fakes kept: the events in the app handle, the overlay's payloads in the
 * host, the count of side jobs and the window ids in the keep_warm channel. Side jobs run in
 * place, so their results are there as soon as a forward call returns.
 */
#include <gtest/gtest.h>

#include "guide/stream_effects.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_app_handle.h"
#include "support/fake_overlay_host.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

constexpr WindowId TARGET = 0x700;

// The guidance flows' effects over fakes: the caption reaches the pages piece by piece and the
// overlay whole, and the first piece's side work runs once per request.
class StreamEffects : public ::testing::Test {
protected:
    StreamEffects()
    {
        MonitorRecord monitor;
        monitor.rect = Rect { 0, 0, 1920, 1080 };
        monitor.primary = true;
        platform.fake_desktop().monitors = { monitor };
        platform.fake_desktop().root_rect = monitor.rect;
        // A filled screen and a window with known facts give the fingerprint job something to
        // capture; the monitor, the desktop and the overlay host share one size.
        platform.fake_desktop().set_screen(monitor.rect, { 255, 255, 255, 255 });
        platform.fake_desktop().add_window(testing::app_window(TARGET, 70, "Doc"));
        host.size = { 1920, 1080 };
    }

    StreamSink sink_for(std::optional<WindowId> window)
    {
        // One argument sets both windows: an id means that a window is being guided, nullopt that
        // the whole screen is captured.
        StreamSink sink;
        sink.target_window = window;
        sink.a11y_window = window;
        sink.effects = flow_stream_effects(services);
        // This has to be compared before the link is replaced below; it shows that the flows use
        // the link shared by the process for these accessibility services.
        EXPECT_EQ(sink.effects.keep_warm, process_keep_warm_link(services.a11y));
        // The process's keep-warm thread would outlive these fakes: count the hand-offs instead.
        sink.effects.keep_warm = std::make_shared<KeepWarmLink>([this] { return keep_warm; });
        // Running the job on the calling thread spares the tests any waiting, and returning true
        // reports it as taken.
        sink.effects.run_side_job = [this](TaskFunction job) {
            ++side_jobs;
            job();
            return true;
        };
        return sink;
    }

    std::vector<std::string> subtitles() const
    {
        std::vector<std::string> texts;
        for (auto const& emit : host.emits) {
            // Each payload is cut from its text key up to the next comma, so a caption ending in
            // Press gives "text":"Press" with the key included. A caption with a comma would be
            // cut short, so the tests use none. A payload without the key shows as a question
            // mark.
            auto const at = emit.payload.find(R"("text":)");
            texts.push_back(
                at == std::string::npos ? "?" : emit.payload.substr(at, emit.payload.find(',', at) - at));
        }
        return texts;
    }

    // The order of these members matters: the overlay and the services are built from the
    // platform, the host and the app, which must therefore be declared first and are destroyed
    // last.
    FakePlatform platform;
    testing::FakeOverlayHost host;
    Overlay overlay { { *platform.displays, *platform.overlay_control, host, SystemClock::instance() } };
    testing::FakeAppHandle app;
    StreamEffectServices services {
        app, overlay, CapturePorts { *platform.windows, *platform.displays, *platform.screen_grabber },
        A11yDesktop { *platform.windows, *platform.a11y }
    };
    std::shared_ptr<Channel<WindowId>> keep_warm = std::make_shared<Channel<WindowId>>();
    int side_jobs = 0;
};

TEST_F(StreamEffects, PiecesGoToThePagesAndTheSubtitleGrows)
{
    auto sink = sink_for(TARGET);
    forward_stream_chunk(sink, "Click ", 1);
    forward_stream_chunk(sink, "the ", 1);
    forward_stream_chunk(sink, "Save button", 1);
    // A reset takes the place of the step count. It is sent to the pages as an event of its own
    // and empties the subtitle, so the next piece starts a new caption instead of extending the
    // old one.
    forward_stream_chunk(sink, "", STREAM_RESET);
    forward_stream_chunk(sink, "Press", 1);

    std::vector<std::pair<std::string, std::string>> events;
    for (auto const& e : app.emitted)
        events.emplace_back(e.event, e.payload_json);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>> {
                          { "stream_chunk", R"({"delta":"Click ","steps_seen":1})" },
                          { "stream_chunk", R"({"delta":"the ","steps_seen":1})" },
                          { "stream_chunk", R"({"delta":"Save button","steps_seen":1})" },
                          { "stream_reset", "null" },
                          { "stream_chunk", R"({"delta":"Press","steps_seen":1})" } }));
    EXPECT_EQ(subtitles(), (std::vector<std::string> { R"("text":"Click ")", R"("text":"Click the ")",
                                                       R"("text":"Click the Save button")", R"("text":"")",
                                                       R"("text":"Press")" }));
    // Fingerprint and priming walk once for the request, the reset included.
    EXPECT_EQ(side_jobs, 2);
    EXPECT_TRUE(sink.fingerprint->load().has_value());
    // The first read takes the single id that was handed over; the second finds the channel empty,
    // which shows that later pieces and the reset did not queue the window again.
    EXPECT_EQ(keep_warm->try_recv(), TARGET);
    EXPECT_EQ(keep_warm->try_recv(), std::unexpected(RecvError::empty));
}

TEST_F(StreamEffects, ScreenCaptureFingerprintsTheWindowInFrontAndWalksNothing)
{
    // Without a target window the fingerprint comes from the window in front, so one has to be
    // set. Just that one side job runs, and no window id is handed to the keep-warm channel.
    platform.fake_desktop().foreground = TARGET;
    auto sink = sink_for(std::nullopt);
    forward_stream_chunk(sink, "Open", 1);
    EXPECT_EQ(side_jobs, 1);
    EXPECT_TRUE(sink.fingerprint->load().has_value());
    EXPECT_EQ(keep_warm->try_recv(), std::unexpected(RecvError::empty));
}

} // namespace
} // namespace korivane
