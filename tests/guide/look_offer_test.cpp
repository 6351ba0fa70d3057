/*
 * These tests call choose_looks with a stepped job runner, a manual clock and a scripted tree
 * reader, then check which looks end up in the router and which log lines were written. The
 * fixture's configure sets the three switches, and read_result and jobs decide how a tree read
 * ends and how long it seems to take. A read runs on its own thread, so each test that starts one
 * acquires jobs.done before it goes on. That keeps the thread from using the fixture after it is
 * gone and lets the results be checked once the read is over.
 */
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "guide/look_offer.h"
#include "router_fixture.h"
#include "stepped_jobs.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

constexpr Rect CAPTURE { 100, 50, 800, 600 };

UiTreeNode node(std::string name)
{
    UiTreeNode n;
    n.role = "Button";
    n.name = std::move(name);
    return n;
}

// Tree reads run on a thread of their own; the wait starts once the read has moved the clock.
class LookOfferTest : public ::testing::Test {
protected:
    LookOfferTest()
    {
        // The hooks are set in the constructor body because they use jobs, read_result and reads,
        // which are declared after offer and so do not exist yet when offer is initialised.
        offer.read_ui_tree_nodes = [this](WindowId) -> Result<std::vector<UiTreeNode>> {
            ++reads;
            jobs.enter(clock);
            return read_result;
        };
        offer.run_job = jobs.runner();
    }

    void configure(std::uint8_t inspect, bool recall, bool ui_tree)
    {
        fx.router.config.inspect_mode = inspect;
        fx.router.config.recall_enabled = recall;
        fx.router.config.ui_tree_enabled = ui_tree;
    }

    test::RouterFixture fx;
    ManualClock clock;
    LookOffer offer { {}, clock, {} };
    test::SteppedJobs jobs;
    Result<std::vector<UiTreeNode>> read_result = std::vector<UiTreeNode> { node("Save"), node("Open") };
    int reads = 0;
    std::shared_ptr<RgbaFrame const> frame =
        std::make_shared<RgbaFrame const>(RgbaFrame::filled(3000, 2000, {}));
};

TEST_F(LookOfferTest, SwitchesDecideWhatIsOffered)
{
    Session session;
    // One stored screen is what makes the log say recall_screens=1 in the rows with recall on;
    // with recall off the same session still gives 0.
    session.recall_screens = { RecallScreen { "pic", 1 } };
    fx.router.session_store.set_current_session(session);
    struct Case {
        std::uint8_t inspect;
        bool recall;
        bool ui_tree;
        std::optional<WindowId> window;
        bool frame_given;
        std::optional<Rect> capture;
        std::vector<std::string> lines;
    };
    // Each row fixes the switches and inputs and the exact log expected. When nothing can be
    // offered there is no line at all: inspect mode 1 without a frame logs nothing, while the same
    // mode with one logs its 3000x2000 size. The row with everything on must stay last, because
    // the checks after the loop read what it left in the router.
    std::vector<Case> const cases {
        { 0, false, false, 0x10, true, CAPTURE, {} },
        { 1,
          false,
          false,
          0x10,
          true,
          CAPTURE,
          { "[looks] offered this request: frame=3000x2000 recall_screens=0 ui_tree_nodes=0" } },
        { 1, false, false, 0x10, false, CAPTURE, {} },
        { 0,
          true,
          false,
          0x10,
          true,
          CAPTURE,
          { "[looks] offered this request: frame=- recall_screens=1 ui_tree_nodes=0" } },
        { 0,
          false,
          true,
          0x10,
          true,
          CAPTURE,
          { "[looks] offered this request: frame=- recall_screens=0 ui_tree_nodes=2" } },
        // No window or no capture rectangle: no read and neither tree line.
        { 0, false, true, std::nullopt, true, CAPTURE, {} },
        { 0, false, true, 0x10, true, std::nullopt, {} },
        { 3,
          true,
          true,
          0x10,
          true,
          CAPTURE,
          { "[looks] offered this request: frame=3000x2000 recall_screens=1 ui_tree_nodes=2" } },
    };
    for (auto const& c : cases) {
        configure(c.inspect, c.recall, c.ui_tree);
        int const reads_before = reads;
        log::CaptureScope logs;
        choose_looks(offer, c.window, fx.router, c.frame_given ? frame : nullptr, c.capture);
        // Only rows that started a read may wait here; without a read nothing releases the
        // semaphore and the test would hang.
        if (reads > reads_before)
            jobs.done.acquire();
        EXPECT_EQ(logs.texts(), c.lines) << int(c.inspect) << c.recall << c.ui_tree;
        EXPECT_EQ(fx.router.look_frame != nullptr, c.inspect != 0 && c.frame_given);
        EXPECT_EQ(fx.router.look_recall != nullptr, c.recall);
        EXPECT_EQ(fx.router.look_ui_tree != nullptr, c.ui_tree && c.window && c.capture);
    }
    ASSERT_TRUE(fx.router.look_ui_tree);
    EXPECT_EQ(fx.router.look_ui_tree->origin_x, CAPTURE.x);
    EXPECT_EQ(fx.router.look_ui_tree->height, 600);
    // Comparing shared pointers proves that the router holds the very frame passed in, not a copy
    // with equal pixels.
    EXPECT_EQ(fx.router.look_frame, frame);
}

TEST_F(LookOfferTest, RecallNeedsAnEarlierScreen)
{
    configure(0, true, false);
    // The session exists but holds no recall screens, so the switch alone must not produce a
    // recall look.
    fx.router.session_store.set_current_session(Session {});
    choose_looks(offer, std::nullopt, fx.router, frame, CAPTURE);
    EXPECT_EQ(fx.router.look_recall, nullptr);
}

TEST_F(LookOfferTest, TreeReadGetsTwoSeconds)
{
    configure(0, false, true);
    // The manual clock is moved by this amount within the read, so 1900 ms falls just inside the
    // two-second limit and 2100 ms below just outside it, with no real waiting.
    jobs.takes = 1900ms;
    choose_looks(offer, WindowId { 0x10 }, fx.router, nullptr, CAPTURE);
    jobs.done.acquire();
    ASSERT_TRUE(fx.router.look_ui_tree);
    EXPECT_EQ(fx.router.look_ui_tree->elements.size(), 2u);

    jobs.takes = 2100ms;
    // Holding the job keeps the read unfinished while choose_looks gives up, so the call has to
    // return without its result.
    jobs.hold = true;
    {
        log::CaptureScope logs;
        choose_looks(offer, WindowId { 0x10 }, fx.router, nullptr, CAPTURE);
        EXPECT_EQ(logs.texts(), std::vector<std::string> {
                                    "[looks] ui_tree read timed out or failed; not offered this turn" });
        // Nothing of the previous request survives.
        EXPECT_EQ(fx.router.look_ui_tree, nullptr);
    }
    // Letting the late read finish only now shows that its nodes are not put into the router after
    // the timeout.
    jobs.release.release();
    jobs.done.acquire();
    EXPECT_EQ(fx.router.look_ui_tree, nullptr);

    jobs.hold = false;
    jobs.takes = 0ms;
    // A read that fails in time logs its own reason, unlike the timeout line above.
    read_result = fail("the window's tree is not read for spreadsheets");
    log::CaptureScope logs;
    choose_looks(offer, WindowId { 0x10 }, fx.router, nullptr, CAPTURE);
    jobs.done.acquire();
    EXPECT_EQ(logs.texts(),
              std::vector<std::string> {
                  "[looks] ui_tree unavailable: the window's tree is not read for spreadsheets" });
}

} // namespace
} // namespace korivane
