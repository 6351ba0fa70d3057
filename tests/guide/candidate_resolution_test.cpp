/*
 * Checks a set of candidate boxes from the moment it is kept to the moment it is resolved, and
 * then the grey grid taken of a target window. The fixture steers both halves of the first part
 * through one variable: storing reads it as the baseline and resolving reads it again, so a test
 * that wants two different readings has to change it between the two calls. The outcome is checked
 * in the returned decision, the log and the feedback file. The grid tests run on a fake desktop
 * painted in flat colours, so the expected grey can be worked out by hand.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "flow_fixture.h"
#include "guide/candidate_resolution.h"
#include "platform/fake/fake_desktop.h"
#include "router_fixture.h"
#include "support/window_facts.h"
#include "util/json/json.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Stands in for the locator's box choice: the box that holds the rectangle's centre.
std::optional<std::size_t> centre_pick(Rect const& rect, std::span<Rect const> boxes)
{
    // Halves are cut to whole pixels. IN_SECOND { 310, 105, 40, 20 } has its centre at 330, 115,
    // which lies inside SECOND, so the pick is index 1.
    auto const cx = rect.x + static_cast<std::int32_t>(rect.width / 2);
    auto const cy = rect.y + static_cast<std::int32_t>(rect.height / 2);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto const& b = boxes[i];
        // Left and top edges belong to the box, right and bottom edges do not: SECOND covers x
        // from 300 to 379. Where boxes overlap, the first in the list wins.
        if (cx >= b.x && cx < b.x + static_cast<std::int32_t>(b.width) && cy >= b.y &&
            cy < b.y + static_cast<std::int32_t>(b.height))
            return i;
    }
    return std::nullopt;
}

constexpr Rect FIRST { 100, 100, 80, 30 };
constexpr Rect SECOND { 300, 100, 80, 30 };
constexpr Rect IN_SECOND { 310, 105, 40, 20 };
// The centre, 920, 710, lies in neither box, so the pick comes back empty.
constexpr Rect ELSEWHERE { 900, 700, 40, 20 };

class Candidates : public ::testing::Test {
protected:
    Candidates()
    {
        // Looks at the member at the moment of the call, not at construction, so a test can change
        // the answer between storing and resolving. Recording the window lets a test prove that no
        // reading took place.
        locator.read_back = [this](std::optional<WindowId> window) {
            asked.push_back(window);
            auto answer = readback;
            return answer;
        };
        locator.pick = centre_pick;
    }

    std::optional<PendingCandidates> pending() { return target.snapshot().pending_candidates; }

    CandidateResolution resolution(bool with_data_dir = true)
    {
        // Without a data folder the resolution still runs, but there is nowhere to put a training
        // row.
        return { fx.router_lock, fx.router, with_data_dir ? std::optional(fx.data_dir()) : std::nullopt,
                 clock };
    }

    std::filesystem::path feedback_file() const { return fx.data_dir() / "training" / "feedback.jsonl"; }

    std::vector<std::string> feedback_lines() const
    {
        // A missing file gives an empty list: the stream fails to open and the loop body does not
        // run.
        std::ifstream in(feedback_file());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The baseline is not a parameter: it is whatever readback holds when this is called. Changing
    // readback afterwards affects only what resolving sees.
    void store(std::vector<Rect> boxes, std::optional<std::string_view> target_text = "Save")
    {
        store_pending_candidates(target, locator, WindowId { 7 }, std::string("req-1"), boxes, target_text,
                                 clock);
    }

    test::RouterFixture fx;
    ManualClock clock;
    Guarded<TargetWindowState> target;
    CandidateLocator locator;
    std::optional<CandidateReadback> readback;
    std::vector<std::optional<WindowId>> asked;
};

TEST_F(Candidates, OutcomeRulesInTheirOrder)
{
    struct Case {
        std::string name;
        bool escalated;
        std::optional<Rect> baseline;
        std::optional<Rect> readback;
        CandidateDecision decision;
    };
    // Width 41 halves to 20 just as 40 does, so the centre and the picked box stay the same while
    // the rectangle no longer equals the baseline. Focus counts as unchanged only on exact
    // equality.
    Rect const one_px_off { IN_SECOND.x, IN_SECOND.y, IN_SECOND.width + 1, IN_SECOND.height };
    // The rows follow the precedence: escalation first, then a missing readback, then an unchanged
    // rectangle, and last the box pick, which ends in chosen or acted_elsewhere.
    std::vector<Case> const cases {
        { "escalated beats a chosen box",
          true,
          std::nullopt,
          IN_SECOND,
          { CandidateOutcome::escalated, {} } },
        { "escalated without readback",
          true,
          std::nullopt,
          std::nullopt,
          { CandidateOutcome::escalated, {} } },
        { "no readback", false, FIRST, std::nullopt, { CandidateOutcome::no_readback, {} } },
        { "unchanged focus beats a box", false, IN_SECOND, IN_SECOND, { CandidateOutcome::no_action, {} } },
        { "one pixel off the baseline", false, IN_SECOND, one_px_off, { CandidateOutcome::chosen, 1 } },
        { "no baseline, second box", false, std::nullopt, IN_SECOND, { CandidateOutcome::chosen, 1 } },
        { "elsewhere", false, std::nullopt, ELSEWHERE, { CandidateOutcome::acted_elsewhere, {} } },
    };
    for (auto const& c : cases) {
        PendingCandidates set;
        set.boxes = { FIRST, SECOND };
        set.baseline = c.baseline;
        std::optional<CandidateReadback> back;
        if (c.readback)
            back = CandidateReadback { *c.readback, "uia-focus" };
        EXPECT_EQ(decide_candidate_outcome(c.escalated, back, set, locator), c.decision) << c.name;
    }
}

TEST_F(Candidates, StoresOnlyTwoOrMoreBoxesWithTheReadbackAsBaseline)
{
    readback = CandidateReadback { FIRST, "uia-focus" };
    // A single box is turned away before the locator is asked for a reading, which is why the list
    // of asked windows stays empty.
    store({ FIRST });
    EXPECT_FALSE(pending());
    EXPECT_TRUE(asked.empty());

    // A missing target text is kept as an empty string, and of the readback only the rectangle is
    // kept, as the baseline.
    store({ FIRST, SECOND }, std::nullopt);
    ASSERT_TRUE(pending());
    EXPECT_EQ(*pending(),
              (PendingCandidates { WindowId { 7 }, "", { FIRST, SECOND }, "req-1", clock.unix_ms(), FIRST }));
    // A set of one box leaves a kept set as it is.
    store({ SECOND });
    EXPECT_EQ(pending()->boxes.size(), 2u);
}

TEST_F(Candidates, ResolvesWithinTenMinutesWhateverTheClockDid)
{
    struct Case {
        std::int64_t age_ms;
        std::string line;
    };
    // The limit is inclusive: at 600000 ms the set still resolves, and one millisecond more makes
    // it expire. A negative age, from a clock set back by 5 seconds, still resolves.
    std::vector<Case> const cases {
        { 600'000,
          "[candidates] resolution: shown=2 outcome=chosen chosen=Some(1) method=uia-focus age=600000ms" },
        { 600'001, "[candidates] pending expired unresolved (600001 ms old)" },
        { -5'000,
          "[candidates] resolution: shown=2 outcome=chosen chosen=Some(1) method=uia-focus age=-5000ms" },
    };
    for (auto const& c : cases) {
        // From the second round on, readback still holds IN_SECOND. Storing with that would make
        // it the baseline, and the equal reading later would give no_action instead of chosen.
        readback = std::nullopt;
        store({ FIRST, SECOND });
        // The shift is relative to the store just made, so the clock changes of earlier rounds do
        // not add up.
        clock.set_unix_ms(clock.unix_ms() + c.age_ms);
        readback = CandidateReadback { IN_SECOND, "uia-focus" };
        // Capture begins after storing, so the exact comparison below sees only what resolving
        // writes.
        log::CaptureScope logs;
        resolve_pending_candidates(target, locator, resolution(), false);
        EXPECT_EQ(logs.texts(), std::vector<std::string> { c.line });
        // An expired set is dropped as well, not left for a later try.
        EXPECT_FALSE(pending());
    }
    // Nothing kept: nothing logged, nothing read back.
    asked.clear();
    log::CaptureScope logs;
    EXPECT_EQ(resolve_pending_candidates(target, locator, resolution(), false), std::nullopt);
    EXPECT_TRUE(logs.texts().empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(Candidates, TrainingRowHasItsKeysInByteOrder)
{
    fx.router.config.training_capture_enabled = true;
    readback = CandidateReadback { FIRST, "uia-focus" };
    store({ FIRST, SECOND });
    readback = CandidateReadback { IN_SECOND, "uia-focus" };
    // Escalated, so the row has a null chosen_index although the readback lies in the second box.
    // Its resolved_bbox still records where the readback was.
    resolve_pending_candidates(target, locator, resolution(), true);

    // This round has no reading and no target text, so both single rectangles in the row are null
    // and target_text is an empty string. The row is added after the first one, not written over
    // it.
    readback = std::nullopt;
    store({ FIRST, SECOND }, std::nullopt);
    log::CaptureScope logs;
    resolve_pending_candidates(target, locator, resolution(), false);
    EXPECT_TRUE(logs.contains(
        "[candidates] resolution: shown=2 outcome=no_readback chosen=None method=no-readback age=0ms"));

    // The clock is not moved in this test, so one timestamp fits both rows and the logged age is 0
    // ms.
    auto const ts = std::to_string(clock.unix_ms());
    // Rows are compared as text, so key order, spacing and explicit nulls are all part of the
    // check. A new key would have to be added here at its sorted place.
    EXPECT_EQ(
        feedback_lines(),
        (std::vector<std::string> {
            R"({"baseline_bbox":{"height":30,"width":80,"x":100,"y":100},"boxes":[{"height":30,"width":80,)"
            R"("x":100,"y":100},{"height":30,"width":80,"x":300,"y":100}],"chosen_index":null,)"
            R"("kind":"candidate_resolved","method":"uia-focus","outcome":"escalated","request_id":"req-1",)"
            R"("resolved_bbox":{"height":20,"width":40,"x":310,"y":105},"shown":2,"target_text":"Save",)"
            R"("ts_ms":)" +
                ts + "}",
            R"({"baseline_bbox":null,"boxes":[{"height":30,"width":80,"x":100,"y":100},{"height":30,)"
            R"("width":80,"x":300,"y":100}],"chosen_index":null,"kind":"candidate_resolved",)"
            R"("method":"no-readback","outcome":"no_readback","request_id":"req-1","resolved_bbox":null,)"
            R"("shown":2,"target_text":"","ts_ms":)" +
                ts + "}",
        }));
}

TEST_F(Candidates, NoRowWithTrainingCaptureOffOrWithoutADataFolder)
{
    // Each round lacks one of the two conditions: first capture is off with a data folder given,
    // then capture is on with no folder.
    for (bool const training : { false, true }) {
        fx.router.config.training_capture_enabled = training;
        store({ FIRST, SECOND });
        readback = CandidateReadback { IN_SECOND, "uia-focus" };
        log::CaptureScope logs;
        auto const decision =
            resolve_pending_candidates(target, locator, resolution(training == false), false);
        // The decision and its single log line do not depend on whether a row is written.
        EXPECT_EQ(decision, (CandidateDecision { CandidateOutcome::chosen, 1 }));
        EXPECT_EQ(logs.texts().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(feedback_file()));
        // Otherwise the next store would take IN_SECOND as its baseline and the second round would
        // end in no_action.
        readback = std::nullopt;
    }
}

TEST_F(Candidates, UnwritableFeedbackFileIsOnlyAWarning)
{
    fx.router.config.training_capture_enabled = true;
    // A plain file takes the folder's name, so feedback.jsonl cannot be created beneath it. The
    // temporary stream closes at the end of this statement, before resolving starts.
    std::ofstream(fx.data_dir() / "training") << "a file where the folder should be";
    store({ FIRST, SECOND });
    log::CaptureScope logs;
    resolve_pending_candidates(target, locator, resolution(), false);
    auto const lines = logs.lines();
    // One line for the resolution itself, then one for the failed write.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, log::Level::warn);
    EXPECT_TRUE(lines[1].text.starts_with("training candidate row write failed: ")) << lines[1].text;
}

TEST(ScreenBaseline, FollowsTheLastCaptureAndEmptiesWhenItFails)
{
    FakeDesktop desk;
    desk.monitors = { { { 0, 0, 1000, 800 }, true, "screen", std::nullopt, 96 } };
    desk.set_screen({ 0, 0, 1000, 800 }, { 255, 255, 255, 255 });
    desk.add_window(testing::app_window(0x100, 77, "Doc", { 100, 100, 400, 300 }));
    desk.paint({ 100, 100, 400, 300 }, { 255, 0, 0, 255 });
    CapturePorts const ports { desk.windows_port, desk.displays, desk.grabber };

    Guarded<ScreenBaseline> baseline;
    refresh_screen_baseline(baseline, ports, WindowId { 0x100 });
    ASSERT_TRUE(baseline.snapshot());
    // The window is flat red, and 1063 * 255 / 5000 is 54 in whole numbers. The white desktop
    // around it is much brighter, so cells that took in any of it would differ.
    EXPECT_EQ(*baseline.snapshot(), std::vector<std::uint8_t>(1024, 1063 * 255 / 5000));

    // No window was added under this id, so the capture fails. The grid of the earlier window must
    // not survive that.
    refresh_screen_baseline(baseline, ports, WindowId { 0x999 });
    EXPECT_FALSE(baseline.snapshot());
}

TEST(ScreenBaseline, TakenOfTheEffectiveTarget)
{
    constexpr WindowId FOLLOWED = 0x100;
    constexpr WindowId PINNED = 0x200;
    constexpr WindowId FRONT = 0x300;
    constexpr Rgba RED { 255, 0, 0, 255 };
    constexpr Rgba GREEN { 0, 255, 0, 255 };
    constexpr Rgba BLUE { 0, 0, 255, 255 };
    test::FlowFixture fx;
    auto& desk = fx.platform.fake_desktop();
    desk.monitors = { { { 0, 0, 1000, 800 }, true, "screen", std::nullopt, 96 } };
    desk.set_screen({ 0, 0, 1000, 800 }, { 255, 255, 255, 255 });
    // The windows do not overlap and each has its own colour, so one cell is enough to tell which
    // of them was captured.
    for (auto const& [window, rect, colour] : { std::tuple { FRONT, Rect { 600, 400, 200, 200 }, BLUE },
                                                std::tuple { FOLLOWED, Rect { 0, 0, 200, 200 }, RED },
                                                std::tuple { PINNED, Rect { 300, 0, 200, 200 }, GREEN } }) {
        desk.add_window(testing::app_window(window, static_cast<std::uint32_t>(window), "W", rect));
        desk.paint(rect, colour);
    }
    desk.foreground = FRONT;
    auto const grey_of = [](Rgba c) {
        // The weights add up to 5000, which keeps the result within 0 to 255. Red gives 54, green
        // 182 and blue 18.
        return static_cast<std::uint8_t>((1063 * c.r + 3576 * c.g + 361 * c.b) / 5000);
    };
    struct Case {
        std::optional<WindowId> followed;
        std::optional<WindowId> pinned;
        bool full_screen;
        std::uint8_t grey;
    };
    // A pinned window beats the followed one, and full_screen beats both by going to the
    // foreground window.
    for (auto const& c : std::vector<Case> { { FOLLOWED, std::nullopt, false, grey_of(RED) },
                                             { FOLLOWED, PINNED, false, grey_of(GREEN) },
                                             { FOLLOWED, PINNED, true, grey_of(BLUE) } }) {
        {
            // The lock ends with this block, before the refresh has to read the same state through
            // the flow.
            auto state = fx.target_window.lock();
            state->followed_hwnd = c.followed;
            state->pinned_hwnd = c.pinned;
            state->full_screen = c.full_screen;
        }
        auto flow = fx.context();
        refresh_screen_baseline(flow);
        auto const grid = fx.screen_baseline.snapshot();
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->front(), c.grey) << c.full_screen << c.pinned.has_value();
    }
}

} // namespace
} // namespace korivane
