/*
 * Covers the way from a model's answer to what the user sees and what is kept for export. A box
 * given by the model is mapped to the screen, trusted or not by model name and widened into a
 * hint, while a step's value may go to the clipboard. Recorded turns are pruned from the oldest
 * end, and a presented step's frame and pointer are filed by generation, turn and place, the
 * pointer being merged with the stored one. The last test sorts request texts into continuations
 * and new tasks.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/frame_encoding.h"
#include "guide/guidance_request.h"
#include "guide/present_step.h"
#include "guide/step_locate.h"
#include "guide/turn_recording.h"
#include "platform/fake/fake_desktop.h"
#include "support/fake_app_handle.h"

namespace korivane {
namespace {

GuidanceStep step_with_box(BBox box)
{
    GuidanceStep step;
    step.instruction = "Click Save";
    step.target_text = "Save";
    step.target_bbox = box;
    return step;
}

TEST(MapModelBox, PlacesTheBoxOnTheScreenThroughTheSentSize)
{
    struct Case {
        char const* name;
        BBox box;
        Rect capture;
        std::optional<Rect> expected;
    };
    // Twice the sent width of 1536, so the model sees this capture at half size.
    Rect const wide { 0, 0, 3072, 1536 };
    // Boxes give the top edge first, then left, bottom and right. In the first row x is 200/1000
    // of 3072 = 614.4, so 614, and y is 100/1000 of 1536 = 153.6, so 154; the offset row adds 1920
    // and -100 to that corner. A box over the whole picture points at nothing and is refused. The
    // thin box is 0.5/1000 of 600 rows, or 0.3 pixel high.
    std::vector<Case> const cases {
        { "0-1000 box on a shrunk capture", { 100, 200, 300, 400 }, wide, Rect { 614, 154, 614, 307 } },
        { "fractions read as 0-1000", { 0.1, 0.2, 0.3, 0.4 }, wide, Rect { 614, 154, 614, 307 } },
        { "capture offset on the desktop",
          { 100, 200, 300, 400 },
          Rect { 1920, -100, 3072, 1536 },
          Rect { 2534, 54, 614, 307 } },
        { "capture that fits is not scaled",
          { 0, 0, 500, 500 },
          Rect { 10, 20, 800, 600 },
          Rect { 10, 20, 400, 300 } },
        { "the whole picture says nothing", { 0, 0, 1000, 1000 }, wide, std::nullopt },
        { "half the picture is kept", { 0, 0, 1000, 500 }, wide, Rect { 0, 0, 1536, 1536 } },
        { "reversed rows", { 300, 200, 100, 400 }, wide, std::nullopt },
        { "reversed columns", { 100, 400, 300, 200 }, wide, std::nullopt },
        { "equal edges", { 100, 200, 100, 400 }, wide, std::nullopt },
        { "not finite", { 100, 200, 300, std::numeric_limits<double>::infinity() }, wide, std::nullopt },
        { "thinner than a sent pixel", { 100, 200, 100.5, 400 }, Rect { 0, 0, 800, 600 }, std::nullopt },
        { "empty capture", { 100, 200, 300, 400 }, Rect { 0, 0, 0, 0 }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_model_box(step_with_box(c.box), c.capture), c.expected);
    }
    // Without a capture, or without a box in the step, there is nothing to map.
    EXPECT_EQ(map_model_box(step_with_box({ 100, 200, 300, 400 }), std::nullopt), std::nullopt);
    EXPECT_EQ(map_model_box(GuidanceStep {}, wide), std::nullopt);
}

TEST(MapModelBox, UsesTheSizeTheModelFrameWasShrunkTo)
{
    // An odd capture whose single-precision scale rounds a side (2001 x 999 is sent as 1536 x 767):
    // the box is mapped back through exactly the size the frame was shrunk to.
    Rect const capture { 0, 0, 2001, 999 };
    auto const fitted = fit_for_model(RgbaFrame::filled(capture.width, capture.height, OPAQUE_BLACK));
    // The size worked out from the dimensions alone has to equal that of the real shrunk frame, or
    // boxes would be mapped back through the wrong scale.
    EXPECT_EQ(model_frame_size(capture.width, capture.height), (FrameSize { fitted.width, fitted.height }));
    // Column 500 is pixel 768 of the 1536 sent, and 768 * 2001 / 1536 = 1000.5 becomes 1001. Row
    // 800 is 613.6 of 767, which maps to 799.2 and becomes 799.
    EXPECT_EQ(map_model_box(step_with_box({ 0, 500, 800, 1000 }), capture), (Rect { 1001, 0, 1001, 799 }));
}

TEST(ModelBoxTrusted, MatchesListEntriesInsideTheName)
{
    struct Case {
        char const* model;
        char const* list;
        bool trusted;
    };
    // An entry matches anywhere in the model name, whatever the case, and blanks around it are
    // trimmed. Empty entries have to be passed over: an empty string is found in every name and
    // would refuse all models.
    std::vector<Case> const cases {
        { "google/Gemma-3-27b", "nemotron,gemma,kimi", false },
        { "GOOGLE/GEMMA-3-27B", "nemotron,gemma,kimi", false },
        { "claude-sonnet-4", "nemotron,gemma,kimi", true },
        { "claude-sonnet-4", " , ,", true },
        { "claude-sonnet-4", "", true },
        { "moonshot/Kimi-K2", " KIMI ", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.list);
        EXPECT_EQ(model_box_trusted(c.model, c.list), c.trusted);
    }
}

TEST(HintBox, GrowsAroundTheCentreAndStaysInsideTheApplication)
{
    struct Case {
        char const* name;
        Rect model_box;
        Rect app;
        Rect expected;
    };
    // The first box has its centre at 505, and 505 - 30 = 475. At the top left the box is moved to
    // 0 and keeps its full size, while at the right it is cut: 965 + 60 passes 1000, so the width
    // becomes 35. Beyond the application the left edge stops at 999, which leaves one pixel rather
    // than an empty box.
    std::vector<Case> const cases {
        { "a small box becomes 60 x 60 around its centre",
          { 500, 500, 10, 10 },
          { 0, 0, 1000, 1000 },
          { 475, 475, 60, 60 } },
        { "a large box grows by a tenth",
          { 100, 100, 200, 100 },
          { 0, 0, 1000, 1000 },
          { 90, 95, 220, 110 } },
        { "pulled inside at the top left", { 0, 0, 10, 10 }, { 0, 0, 1000, 1000 }, { 0, 0, 60, 60 } },
        { "cut at the right edge", { 990, 500, 10, 10 }, { 0, 0, 1000, 1000 }, { 965, 475, 35, 60 } },
        { "beyond the application: one pixel wide",
          { 2000, 500, 10, 10 },
          { 0, 0, 1000, 1000 },
          { 999, 475, 1, 60 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hint_box(c.model_box, c.app), c.expected);
    }
}

TEST(StepClipboard, WritesValuesButNotShortcutsOrBlanks)
{
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> written;
    };
    // Ctrl+Shift+T is taken as a shortcut and left out, but spaces around the plus, "a++" or a
    // lone "Ctrl" make the text a value to copy. Blank text writes nothing, while blanks around
    // real text are kept.
    std::vector<Case> const cases {
        { "Ctrl+Shift+T", {} },
        { "ctrl+c", {} },
        { "Ctrl + C", { "Ctrl + C" } },
        { "a++", { "a++" } },
        { "Ctrl", { "Ctrl" } },
        { "  hello world ", { "  hello world " } },
        { "", {} },
        { "   ", {} },
        { std::nullopt, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        testing::FakeAppHandle app;
        write_step_clipboard(app, c.value);
        EXPECT_TRUE(app.clipboard.empty()) << "written before the main thread ran";
        // The write is queued for the main thread; advancing by zero runs what is already due.
        app.advance(std::chrono::milliseconds(0));
        EXPECT_EQ(app.clipboard, c.written);
    }
}

std::vector<GuidanceStep> steps(std::size_t n)
{
    GuidanceStep step;
    step.instruction = "step";
    return std::vector<GuidanceStep>(n, step);
}

RecordedTurn turn_of(std::size_t n, std::uint64_t seq)
{
    RecordedTurn turn;
    turn.steps = recorded_steps_from_guidance(steps(n));
    turn.seq = seq;
    return turn;
}

TEST(ExportTurns, PruneOldestWhileStepsReachTheLimit)
{
    // Thirty steps in three turns are kept. The one-step turn added next makes 31, so turn 1 goes
    // and 21 steps remain.
    std::deque<RecordedTurn> turns { turn_of(10, 1), turn_of(10, 2), turn_of(10, 3) };
    prune_export_turns(turns);
    ASSERT_EQ(turns.size(), 3u);

    turns.push_back(turn_of(1, 4));
    prune_export_turns(turns);
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns.front().seq, 2u);

    // A lone turn stays even with 40 steps, so pruning does not empty the record.
    std::deque<RecordedTurn> alone { turn_of(40, 7) };
    prune_export_turns(alone);
    EXPECT_EQ(alone.size(), 1u);

    // Turn 8 adds no steps, yet with it present turn 7 is no longer the newest and can be dropped.
    std::deque<RecordedTurn> then_small { turn_of(40, 7), turn_of(0, 8) };
    prune_export_turns(then_small);
    ASSERT_EQ(then_small.size(), 1u);
    EXPECT_EQ(then_small.front().seq, 8u);
}

TEST(ExportPointer, MergeNeverDowngradesAMark)
{
    // Two different boxes, so that the result shows which side it came from.
    MarkBox const a { 1, 2, 3, 4 };
    MarkBox const b { 5, 6, 7, 8 };
    struct Case {
        char const* name;
        PointerState stored;
        PointerState fresh;
        PointerState expected;
    };
    // In these rows a fresh miss or off-frame state does not replace a stored hit, hint or
    // correction. A hit after a correction fills its empty second box and keeps the first; once
    // both are filled, the next hit replaces the whole state.
    std::vector<Case> const cases {
        { "miss takes a hit", PointerMiss {}, PointerHit { a }, PointerHit { a } },
        { "off frame takes a miss", PointerOffFrame {}, PointerMiss {}, PointerMiss {} },
        { "hit keeps itself against a miss", PointerHit { a }, PointerMiss {}, PointerHit { a } },
        { "hint keeps itself against off frame", PointerHint { a }, PointerOffFrame {}, PointerHint { a } },
        { "hit replaced by a newer hint", PointerHit { a }, PointerHint { b }, PointerHint { b } },
        { "correction takes its accepted box", PointerCorrected { a, std::nullopt }, PointerHit { b },
          PointerCorrected { a, b } },
        { "correction keeps itself against a miss", PointerCorrected { a, std::nullopt }, PointerMiss {},
          PointerCorrected { a, std::nullopt } },
        { "accepted correction replaced by a hit", PointerCorrected { a, b }, PointerHit { a },
          PointerHit { a } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_pointer(c.stored, c.fresh), c.expected);
    }
}

TEST(ExportPointer, BoxOnTheStoredPicture)
{
    // The stored picture is half the frame's size and the frame starts at x = 100, so the box
    // below lands at (300 - 100) / 2 = 100 across and 100 / 2 = 50 down.
    Rect const frame { 100, 0, 2000, 1000 };
    EXPECT_EQ(pointer_on_frame(std::nullopt, frame, 1000, 500, false), PointerState { PointerMiss {} });
    EXPECT_EQ(pointer_on_frame(Rect { 300, 100, 200, 100 }, frame, 1000, 500, false),
              (PointerState { PointerHit { MarkBox { 100, 50, 100, 50 } } }));
    // Half a pixel still gives a 1 x 1 mark, and the last argument turns the hit into a hint.
    EXPECT_EQ(pointer_on_frame(Rect { 300, 100, 1, 1 }, frame, 1000, 500, true),
              (PointerState { PointerHint { MarkBox { 100, 50, 1, 1 } } }));
    // The box spans x 0 to 100 and merely touches the frame's left edge, which counts as off
    // frame.
    EXPECT_EQ(pointer_on_frame(Rect { 0, 100, 100, 100 }, frame, 1000, 500, false),
              PointerState { PointerOffFrame {} });
    // A frame with no width has no scale to map through, so the result is off frame too.
    EXPECT_EQ(pointer_on_frame(Rect { 300, 100, 10, 10 }, Rect { 0, 0, 0, 10 }, 1000, 500, false),
              PointerState { PointerOffFrame {} });
}

// The frame goes into the step of its own turn, even with a newer turn behind it; a step that the
// record no longer holds (another generation, a dropped turn, a place past the turn's steps) gets
// nothing.
TEST(ExportPointer, RecordsTheFrameAndScaleIntoItsOwnTurn)
{
    FakeDesktop desktop;
    // A 3840-pixel monitor at 150 %, stored as a 2560-pixel frame.
    MonitorRecord monitor;
    monitor.rect = { 0, 0, 3840, 2160 };
    monitor.primary = true;
    // 144 / 96 = 1.5. The picture has 2560 / 3840 of the monitor's width, and 1.5 times that is
    // the mark scale of 1 expected below.
    monitor.dpi = 144;
    desktop.monitors.push_back(monitor);
    auto jpeg = encode_jpeg(RgbaFrame::filled(2560, 1440, OPAQUE_BLACK), 50);
    ASSERT_TRUE(jpeg);

    Guarded<ExportRecord> record;
    {
        // The inner block releases the lock before the record is handed to the routines under
        // test.
        auto locked = record.lock();
        locked->generation = 3;
        locked->turns.push_back(turn_of(2, 1));
        locked->turns.back().steps[0].pointer = PointerHit { { 1, 1, 1, 1 } };
        locked->turns.push_back(turn_of(2, 2));
    }
    // A copy of the newer turn, to compare with once all the calls are done.
    auto const untouched = record.snapshot().turns.back();
    LocateTrace trace;
    trace.final_decision = FinalDecision { FinalDecision::Kind::hit_a11y, {} };
    trace.elapsed_ms = 42;
    record_step_frame(
        record, desktop.displays, RecordedStepRef { { 3, 1 }, 0 }, ExportFrame { *jpeg, { 0, 0, 3840, 2160 } },
        PresentedMark { std::nullopt, OverlayKind::none, false, &trace, Rect { 384, 216, 1920, 1080 } });
    // Each reference is wrong in one part: place 5 in a turn of two steps, generation 2 where the
    // record holds 3, and turn 7, which is not there.
    for (auto const& elsewhere : { RecordedStepRef { { 3, 1 }, 5 }, RecordedStepRef { { 2, 1 }, 1 },
                                   RecordedStepRef { { 3, 7 }, 1 } }) {
        EXPECT_FALSE(has_recorded_step(record, elsewhere));
        record_step_frame(record, desktop.displays, elsewhere, ExportFrame { *jpeg, { 0, 0, 3840, 2160 } },
                          PresentedMark {});
        reject_recorded_pointer(record, elsewhere);
    }

    auto locked = record.lock();
    auto const& step = locked->turns.front().steps[0];
    EXPECT_FLOAT_EQ(step.mark_scale, 1.0f);
    EXPECT_EQ(step.frame_width, 2560u);
    EXPECT_EQ(step.frame_height, 1440u);
    // The application's rectangle is kept in picture pixels: 384, 216, 1920 and 1080, each times
    // 2/3.
    EXPECT_EQ(step.app_crop, (Rect { 256, 144, 1280, 720 }));
    EXPECT_EQ(step.decision, "HitA11y");
    EXPECT_EQ(step.total_ms, 42u);
    EXPECT_EQ(step.overlay_kind, "none");
    // Presented again without a box: the earlier hit stays.
    EXPECT_EQ(step.pointer, (PointerState { PointerHit { MarkBox { 1, 1, 1, 1 } } }));
    // Step 1 of this turn is where the reference with the wrong generation would have landed.
    EXPECT_FALSE(locked->turns.front().steps[1].frame);
    EXPECT_EQ(locked->turns.back().steps, untouched.steps) << "the newer turn is not this step's";
}

TEST(RequestKind, MarkersNeedTheirWholeText)
{
    std::string const completed = "[User completed: step 2]";
    std::string const unanswered = "[The user did not answer your question: \"which?\"]";
    struct Case {
        std::string text;
        bool is_reply;
        bool continuation;
        bool new_task;
    };
    // The markers run up to and including the colon, at 16 and 39 characters; one character less,
    // or a small first letter, makes the text a new task. Empty text is neither a continuation nor
    // a new task, and a marker makes a continuation even of a reply.
    std::vector<Case> const cases {
        { completed, false, true, false },
        { completed.substr(0, 16), false, true, false },
        { completed.substr(0, 15), false, false, true },
        { unanswered.substr(0, 39), false, true, false },
        { unanswered.substr(0, 38), false, false, true },
        { "[user completed: step 2]", false, false, true },
        { "", false, false, false },
        { completed, true, true, false },
        { "Yes", true, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const kind = classify_request(c.text, c.is_reply);
        EXPECT_EQ(kind.continuation, c.continuation);
        EXPECT_EQ(kind.new_task(), c.new_task);
    }
}

} // namespace
} // namespace korivane
