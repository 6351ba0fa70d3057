/*
 * Checks which parts of a target window may stay in a capture, how the rest is greyed, and when
 * the window or a box in it counts as visible. Each desktop test builds a fake stack of windows,
 * calls one function through the fake's ports and compares rectangles, areas or log lines. The
 * order of the stack decides the outcome: windows in front of the target can hide it, those behind
 * it cannot. The rectangle helpers are tested on plain values without a desktop.
 */
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "capture/keep_set.h"
#include "capture_test_windows.h"
#include "gfx/geometry.h"
#include "platform/fake/fake_desktop.h"
#include "support/desktop_printers.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace testing;

// Widens to 64 bits before multiplying, so a large rectangle cannot overflow. Overlapping parts
// would be counted twice, so the sum equals the covered area only together with
// expect_pairwise_disjoint.
std::int64_t area_of(std::vector<Rect> const& rects)
{
    return std::accumulate(
        rects.begin(), rects.end(), std::int64_t { 0 },
        [](std::int64_t sum, Rect const& r) { return sum + std::int64_t { r.width } * r.height; });
}

void expect_pairwise_disjoint(std::vector<Rect> const& rects)
{
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(overlaps(rects[i], rects[j]))
                << ::testing::PrintToString(rects[i]) << " and " << ::testing::PrintToString(rects[j]);
}

// One 1000x800 monitor; the windows a test adds go into the stack top first, above the target unless
// the test inserts them below.
struct Desk {
    FakeDesktop desk;
    Desk()
    {
        desk.own_process_id = OWN;
        desk.monitors = { { { 0, 0, 1000, 800 }, true, "screen", std::nullopt, 96 } };
        desk.set_screen({ 0, 0, 1000, 800 }, WHITE);
    }
    void above(WindowFacts facts)
    {
        // Index 0 is the top of the stack, so the window added last by this method ends up in
        // front of the earlier ones.
        desk.windows.insert(desk.windows.begin(), FakeWindow { std::move(facts), std::nullopt, false });
    }
    // add_window puts a window at the bottom, so the target lies below whatever above() adds,
    // before or after this call.
    void add_target() { desk.add_window(window(TARGET, TARGET_PID, TARGET_FRAME, "Target")); }
    // The capture rect is the target's own frame unless a test passes another one.
    std::vector<Rect> keep(Rect r = TARGET_FRAME) { return build_keep_set(desk.windows_port, TARGET, r); }
};

TEST(IntersectRect, ZeroRectWhenApart)
{
    EXPECT_EQ(intersect_rect({ 0, 0, 10, 10 }, { 5, 5, 10, 10 }), (Rect { 5, 5, 5, 5 }));
    // The first rect ends at x = 10, where the second begins, so they share no pixel. The result
    // is the all-zero Rect, not an empty one placed at the shared edge.
    EXPECT_EQ(intersect_rect({ 0, 0, 10, 10 }, { 10, 0, 10, 10 }), Rect {});
    EXPECT_EQ(intersect_rect({ -5, -5, 10, 10 }, { 100, 100, 1, 1 }), Rect {});
}

TEST(SubtractRects, BandsInOrderAndDisjoint)
{
    struct Case {
        char const* name;
        Rect rect;
        std::vector<Rect> cutters;
        std::vector<Rect> expected;
    };
    // The pieces are compared in order as well as by value. The hole at 3,4 of size 2x2 leaves
    // full-width bands of 4 rows above and below, then 3 and 5 columns beside it: 40 + 40 + 6 + 10
    // = 96, which is 100 less the 4 cut out. With two cutters the second works on what the first
    // left: 0,5 10x5 loses its left half. The width 0xFFFFFFFB would be -5 as a signed number and
    // must count as empty, not as huge.
    for (auto const& c : std::vector<Case> {
             { "no cutter", { 0, 0, 10, 10 }, {}, { { 0, 0, 10, 10 } } },
             { "touching edges do not cut",
               { 0, 0, 10, 10 },
               { { 10, 0, 5, 10 }, { 0, 10, 10, 5 } },
               { { 0, 0, 10, 10 } } },
             { "a hole gives top, bottom, left, right",
               { 0, 0, 10, 10 },
               { { 3, 4, 2, 2 } },
               { { 0, 0, 10, 4 }, { 0, 6, 10, 4 }, { 0, 4, 3, 2 }, { 5, 4, 5, 2 } } },
             { "a corner cut", { 0, 0, 10, 10 }, { { 5, 5, 10, 10 } }, { { 0, 0, 10, 5 }, { 0, 5, 5, 5 } } },
             { "covered whole", { 0, 0, 10, 10 }, { { -1, -1, 20, 20 }, { 0, 0, 1, 1 } }, {} },
             { "two cutters in turn",
               { 0, 0, 10, 10 },
               { { 0, 0, 10, 5 }, { 0, 0, 5, 10 } },
               { { 5, 5, 5, 5 } } },
             { "an empty cutter cuts nothing",
               { 0, 0, 10, 10 },
               { { 5, 5, 0, 0 }, { 2, 2, 0xFFFFFFFBu, 3 } },
               { { 0, 0, 10, 10 } } },
         }) {
        auto const pieces = subtract_rects(c.rect, c.cutters);
        EXPECT_EQ(pieces, c.expected) << c.name;
        expect_pairwise_disjoint(pieces);
    }
}

TEST(KeepSet, WindowsOfOtherApplicationsCutAndSeeThroughOnesDoNot)
{
    constexpr Rect COVER { 150, 150, 100, 100 };
    // The variants below are copies of this window with a single field changed, so a different
    // outcome can only come from that field.
    auto const plain = window(0x200, OTHER_PID, COVER, "Other");
    auto click_through = plain;
    click_through.click_through = true;
    auto faint = plain;
    // Opacity is a 32-bit value; multiplying by 0x01010101 repeats the 8-bit level in all four
    // bytes, so 16 becomes 0x10101010. The limit lies between 16 and 17: at 16 of 255 a window is
    // treated as see-through, at 17 it cuts.
    faint.opacity = 16u * 0x01010101u;
    auto barely_visible = plain;
    barely_visible.opacity = 17u * 0x01010101u;
    auto tool = plain;
    tool.type = WindowType::utility;
    auto own = plain;
    own.process_id = OWN;
    auto minimised = plain;
    minimised.minimized = true;
    auto cloaked = plain;
    cloaked.cloaked = true;
    auto no_pid = plain;
    no_pid.process_id = 0;

    struct Case {
        char const* name;
        WindowFacts over;
        bool cuts;
    };
    for (auto const& c : std::vector<Case> { { "plain", plain, true },
                                             { "click-through", click_through, false },
                                             { "opacity 16/255", faint, false },
                                             { "opacity 17/255", barely_visible, true },
                                             { "tool window", tool, true },
                                             { "own process", own, false },
                                             { "minimised", minimised, false },
                                             { "cloaked", cloaked, false },
                                             { "no process id", no_pid, false } }) {
        Desk d;
        d.add_target();
        d.above(c.over);
        auto const keep = d.keep();
        // The cover lies wholly inside the 400x300 target, so a cut leaves 120000 - 10000 =
        // 110000.
        auto const full = std::int64_t { TARGET_FRAME.width } * TARGET_FRAME.height;
        EXPECT_EQ(area_of(keep), c.cuts ? full - 100 * 100 : full) << c.name;
        expect_pairwise_disjoint(keep);
        // The area alone would not show that the right part was removed, so each piece is also
        // checked against the cover.
        for (auto const& k : keep)
            EXPECT_FALSE(c.cuts && overlaps(k, COVER)) << c.name;
    }
}

TEST(KeepSet, WindowsBelowTheTargetDoNotCutIt)
{
    Desk d;
    d.add_target();
    // Added after the target with add_window, this window lies beneath it and cuts nothing,
    // although it fills the monitor.
    d.desk.add_window(window(0x200, OTHER_PID, { 0, 0, 1000, 800 }, "Wallpaper"));
    EXPECT_EQ(d.keep(), std::vector<Rect> { TARGET_FRAME });
}

TEST(KeepSet, OverlappingWindowsOfTheApplicationGiveDisjointRects)
{
    Desk d;
    d.add_target();
    // A dialog of the same program straddling the target's lower right corner and reaching beyond it.
    constexpr Rect DIALOG { 400, 300, 200, 200 };
    d.above(window(0x101, TARGET_PID, DIALOG, "Dialog"));
    // R spans 100..600 by 100..500, just enough to hold both the target and the dialog, so
    // clipping to it takes nothing away.
    constexpr Rect R { 100, 100, 500, 400 };
    auto const keep = d.keep(R);
    expect_pairwise_disjoint(keep);
    // The dialog whole, then the target without the dialog's corner.
    ASSERT_FALSE(keep.empty());
    EXPECT_EQ(keep.front(), DIALOG);
    // Target and dialog share 400..500 by 300..400, which must count once: 120000 + 40000 - 10000
    // = 150000.
    EXPECT_EQ(area_of(keep), 400 * 300 + 200 * 200 - 100 * 100);
    for (auto const& k : keep) {
        // A rect that equals its intersection with another lies wholly inside it.
        EXPECT_TRUE(intersect(k, R) == k) << ::testing::PrintToString(k);
        EXPECT_TRUE(intersect(k, TARGET_FRAME) == k || k == DIALOG);
    }
}

TEST(KeepSet, KeptShareIsLogged)
{
    Desk d;
    d.add_target();
    d.above(window(0x200, OTHER_PID, { 100, 100, 200, 300 }, "Left half"));
    // The scope has to exist before keep() runs, since the log line is written during that call.
    log::CaptureScope logs;
    // The cover takes x 100..300 of 100..500. What remains is 200x300, or 60000 of 120000, the 50%
    // in the log line.
    EXPECT_EQ(d.keep(), std::vector<Rect> { (Rect { 300, 100, 200, 300 }) });
    EXPECT_TRUE(logs.contains(
        log::Level::info,
        "[capture] keep-set 1 rect(s), 50% of the frame kept | target pid=100 bbox=400x300@100,100"));
    auto const lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().target, "korivane_backend_lib::capture::win");
}

TEST(KeepSet, EmptyKeepSetNamesTheWindowsOverTheCapture)
{
    Desk d;
    d.add_target();
    auto cover = window(0x200, OTHER_PID, { 50, 50, 600, 500 }, "Big cover");
    cover.type = WindowType::utility;
    auto ghost = window(0x300, 300, { 0, 0, 1000, 800 }, "Ghost");
    ghost.click_through = true;
    auto faded = window(0x400, 400, { 0, 0, 1000, 800 });
    // About half opacity is well above the see-through limit, so this window cuts and is named in
    // the log.
    faded.opacity = 0x80000000u;
    // Each call goes on top of the last, so from the top the stack is ghost, faded, cover, target.
    // The message lists them in that order, leaving out the ghost. The faded window appears with
    // ex=0x80000 and the utility window with ex=0x80.
    d.above(cover);
    d.above(faded);
    d.above(ghost);
    log::CaptureScope logs;
    EXPECT_TRUE(d.keep().empty());
    // The see-through ghost is recorded but not named; the untitled faded window and the tool window
    // show their style words.
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        "[capture] keep-set EMPTY -> WHOLE FRAME GREYED | target pid=100 rect=Some(Rect { x: 100, y: 100, "
        "width: "
        "400, height: 300 }) bbox=400x300@100,100 | topmost over it: '<untitled>'(pid 400 1000x800@0,0 "
        "ex=0x80000), 'Big cover'(pid 200 600x500@50,50 ex=0x80)"))
        << ::testing::PrintToString(logs.texts());
}

TEST(KeepSet, EmptyKeepSetWithNothingAbove)
{
    Desk d;
    d.add_target();
    // The target is the only window. Cloaked, it contributes no rect of its own, so the set is
    // empty even though nothing covers it.
    d.desk.windows.front().facts.cloaked = true;
    log::CaptureScope logs;
    EXPECT_TRUE(d.keep().empty());
    EXPECT_TRUE(
        logs.contains(log::Level::warn,
                      "[capture] keep-set EMPTY -> WHOLE FRAME GREYED | target pid=100 rect=Some(Rect { x: "
                      "100, y: 100, width: 400, height: 300 }) bbox=400x300@100,100 | topmost over it: "
                      "nothing enumerated above it"))
        << ::testing::PrintToString(logs.texts());
}

TEST(KeepSet, TargetWithoutProcessFallsBackToItsFrame)
{
    Desk d;
    // With process id 0 there is no telling which windows belong to the target's program. The
    // fallback is the target's whole frame, and the cover lying exactly over it is not cut out.
    d.desk.add_window(window(TARGET, 0, TARGET_FRAME, "Stale"));
    d.above(window(0x200, OTHER_PID, TARGET_FRAME, "Cover"));
    log::CaptureScope logs;
    // Not clipped to the capture rect: the greying clips.
    EXPECT_EQ(d.keep({ 0, 0, 200, 200 }), std::vector<Rect> { TARGET_FRAME });
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        "[capture] target X window has no pid (dead or stale handle) | fallback keep-set: 1 rect(s)"));

    // With no target window there is not even a frame to fall back on, so the same message reports
    // 0 rects.
    Desk gone;
    log::CaptureScope gone_logs;
    EXPECT_TRUE(gone.keep().empty());
    EXPECT_TRUE(gone_logs.contains(log::Level::warn,
                                   "[capture] target X window has no pid (dead or stale handle) | "
                                   "fallback keep-set: 0 rect(s) -> WHOLE FRAME GREYED"));
}

TEST(GreyOutsideRects, PaintsEverythingOutsideTheClippedKeepRects)
{
    constexpr Rgba RED { 255, 0, 0, 255 };
    constexpr Rect R { 100, 50, 8, 6 };
    struct Case {
        char const* name;
        std::vector<Rect> keep;
        // Rows of the expected picture: '.' kept, '#' grey.
        std::vector<std::string> rows;
    };
    // Kept rects are in desktop coordinates, and R places the frame's first pixel at 100,50. So
    // 104,53 is column 4, row 3 of the picture. In the gap case the first two rects overlap in
    // columns 2 and 3 of row 2, and the third keeps the single pixel at column 6, row 1. The last
    // rect ends at 100,50 exclusive and touches the frame only at its corner.
    for (auto const& c : std::vector<Case> {
             { "nothing kept",
               {},
               { "########", "########", "########", "########", "########", "########" } },
             { "everything kept",
               { R },
               { "........", "........", "........", "........", "........", "........" } },
             { "a kept rect larger than the frame",
               { { 0, 0, 500, 500 } },
               { "........", "........", "........", "........", "........", "........" } },
             { "clipped at the corner",
               { { 104, 53, 100, 100 } },
               { "########", "########", "########", "####....", "####....", "####...." } },
             { "overlapping rects and a gap",
               { { 101, 51, 3, 2 }, { 102, 52, 2, 2 }, { 106, 51, 1, 1 } },
               { "########", "#...##.#", "#...####", "##..####", "########", "########" } },
             { "outside the frame",
               { { 0, 0, 100, 50 } },
               { "########", "########", "########", "########", "########", "########" } },
         }) {
        auto frame = RgbaFrame::filled(R.width, R.height, RED);
        grey_outside_rects(frame, R, c.keep);
        for (std::uint32_t y = 0; y < R.height; ++y)
            for (std::uint32_t x = 0; x < R.width; ++x)
                EXPECT_EQ(frame.at(x, y), c.rows[y][x] == '#' ? MASK_GREY : RED)
                    << c.name << " at " << x << "," << y;
    }
    RgbaFrame empty;
    // R still says 8x6 while the frame holds no pixels, so the call must neither write nor add
    // any.
    grey_outside_rects(empty, R, {});
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(AppWindowsRect, WidensOnlyForVisiblePopupsOfTheApplication)
{
    auto popup = [](WindowId id, std::uint32_t pid, Rect frame, bool owned) {
        auto facts = window(id, pid, frame, "Popup");
        if (owned)
            facts.owner = TARGET;
        return facts;
    };
    struct Case {
        char const* name;
        std::vector<WindowFacts> above;
        Rect expected;
    };
    constexpr Rect SMALL { 600, 100, 40, 40 };
    constexpr Rect BIG { 600, 100, 60, 60 };
    // Otherwise equal to the 60x60 popup that widens the area, so the window type alone rules it
    // out.
    auto tool = popup(0x101, TARGET_PID, BIG, true);
    tool.type = WindowType::utility;
    auto minimised = popup(0x101, TARGET_PID, BIG, true);
    minimised.minimized = true;
    // The result is the box around the target and the popups that count. The target spans x
    // 100..500 and the 60x60 popup ends at 660, giving a width of 560; its height adds nothing.
    // The 40x40 popup is too small to count. The owned dialog reaches 1200,900 but the monitor
    // ends at 1000,800, giving 900x700 from 100,100.
    for (auto const& c : std::vector<Case> {
             { "alone", {}, TARGET_FRAME },
             { "40x40 popup", { popup(0x101, TARGET_PID, SMALL, true) }, TARGET_FRAME },
             { "60x60 popup", { popup(0x101, TARGET_PID, BIG, true) }, { 100, 100, 560, 300 } },
             { "60x60 popup of another program", { popup(0x101, OTHER_PID, BIG, false) }, TARGET_FRAME },
             { "60x60 popup under another window",
               { window(0x200, OTHER_PID, { 550, 50, 200, 200 }), popup(0x101, TARGET_PID, BIG, true) },
               TARGET_FRAME },
             { "60x60 popup under a click-through window",
               { [] {
                    auto w = window(0x200, OTHER_PID, { 550, 50, 200, 200 });
                    w.click_through = true;
                    return w;
                }(),
                 popup(0x101, TARGET_PID, BIG, true) },
               { 100, 100, 560, 300 } },
             { "tool palette", { tool }, TARGET_FRAME },
             { "minimised popup", { minimised }, TARGET_FRAME },
             { "unowned window of the program off the monitors",
               { popup(0x101, TARGET_PID, { 1100, 100, 200, 200 }, false) },
               TARGET_FRAME },
             // An owned dialog half off the screen widens only as far as the monitors reach.
             { "owned dialog off the edge",
               { popup(0x101, TARGET_PID, { 900, 600, 300, 300 }, true) },
               { 100, 100, 900, 700 } },
         }) {
        Desk d;
        d.add_target();
        // The case lists its windows top first, and above() puts each new one in front, so they
        // are added from the last to the first.
        for (auto it = c.above.rbegin(); it != c.above.rend(); ++it)
            d.above(*it);
        EXPECT_EQ(app_windows_rect(d.desk.windows_port, d.desk.displays, TARGET), c.expected) << c.name;
    }

    Desk no_pid;
    no_pid.desk.add_window(window(TARGET, 0, { -50, -50, 300, 300 }));
    // Without a process id the frame comes back as it is, including the part left of and above the
    // monitor.
    EXPECT_EQ(app_windows_rect(no_pid.desk.windows_port, no_pid.desk.displays, TARGET),
              (Rect { -50, -50, 300, 300 }));
    Desk gone;
    EXPECT_EQ(app_windows_rect(gone.desk.windows_port, gone.desk.displays, TARGET), std::nullopt);
}

TEST(VisibleAtProbes, AnyProbePointShowingTheWindowWillDo)
{
    Desk d;
    d.add_target();
    // Covers the centre and the two upper probes (gx = 80, gy = 60), not the lower ones.
    d.above(window(0x200, OTHER_PID, { 100, 100, 400, 240 }));
    // The target's bottom edge is at 400, so a probe 60 above it sits at y = 340, the first row
    // the 240-high cover leaves free.
    EXPECT_TRUE(visible_at_probes(d.desk.windows_port, TARGET, TARGET_FRAME));
    // This one takes the lower probes. Neither window covers the target alone, but together they
    // hide each probe point.
    d.above(window(0x201, OTHER_PID, { 0, 300, 1000, 500 }));
    EXPECT_FALSE(visible_at_probes(d.desk.windows_port, TARGET, TARGET_FRAME));
    EXPECT_FALSE(visible_at_probes(d.desk.windows_port, TARGET, { 100, 100, 0, 10 }));
}

TEST(IsRectVisibleInWindow, OnlyOtherApplicationsHideThePointer)
{
    constexpr Rect BOX { 200, 200, 20, 20 };
    auto cover = window(0x200, OTHER_PID, { 150, 150, 100, 100 });
    // It ends at x = 210 while the box reaches 220, and the free half is enough to count as
    // visible.
    auto partial = window(0x200, OTHER_PID, { 150, 150, 60, 100 });
    auto same = cover;
    same.process_id = TARGET_PID;
    auto own = cover;
    own.process_id = OWN;
    auto tool = cover;
    tool.type = WindowType::toolbar;
    // The rule differs from the keep set, where a click-through window does not cut.
    auto ghost = cover;
    ghost.click_through = true;
    struct Case {
        char const* name;
        std::optional<WindowFacts> above;
        bool visible;
    };
    for (auto const& c : std::vector<Case> { { "alone", std::nullopt, true },
                                             { "another program over it", cover, false },
                                             { "partly covered", partial, true },
                                             { "the same program", same, true },
                                             { "this program", own, true },
                                             { "a tool palette", tool, true },
                                             { "a click-through window still hides it", ghost, false } }) {
        Desk d;
        d.add_target();
        if (c.above)
            d.above(*c.above);
        EXPECT_EQ(is_rect_visible_in_window(d.desk.windows_port, BOX, TARGET), c.visible) << c.name;
    }

    Desk d;
    d.add_target();
    d.above(cover);
    // The cover from above is still in place, yet an empty box has nothing to hide and counts as
    // visible. So does a real box when no target is given.
    EXPECT_TRUE(is_rect_visible_in_window(d.desk.windows_port, { 200, 200, 0, 0 }, TARGET));
    EXPECT_TRUE(is_rect_visible_in_window(d.desk.windows_port, BOX, std::nullopt));
    // Outside the target's frame nothing can hide it.
    EXPECT_TRUE(is_rect_visible_in_window(d.desk.windows_port, { 700, 700, 10, 10 }, TARGET));
    // back() is the target, since the cover went in at the front. A cloaked target makes the
    // answer false even for a box outside its frame. An id that matches no window is false too,
    // unlike no id at all.
    d.desk.windows.back().facts.cloaked = true;
    EXPECT_FALSE(is_rect_visible_in_window(d.desk.windows_port, { 700, 700, 10, 10 }, TARGET));
    EXPECT_FALSE(is_rect_visible_in_window(d.desk.windows_port, BOX, WindowId { 0x999 }));
}

TEST(IsWindowFullyCovered, UsesTheApplicationArea)
{
    Desk d;
    d.add_target();
    // Nothing lies above the target yet; this is the baseline for the steps below, which keep
    // changing the same desktop.
    EXPECT_FALSE(is_window_fully_covered(d.desk.windows_port, d.desk.displays, TARGET));
    d.above(window(0x200, OTHER_PID, TARGET_FRAME));
    EXPECT_TRUE(is_window_fully_covered(d.desk.windows_port, d.desk.displays, TARGET));
    // A visible dialog of the target's program keeps it in view.
    d.above(window(0x101, TARGET_PID, { 600, 100, 100, 100 }));
    // front() is the dialog just added. It lies beside the target and clear of the cover, so the
    // application's area is no longer wholly hidden.
    d.desk.windows.front().facts.owner = TARGET;
    EXPECT_FALSE(is_window_fully_covered(d.desk.windows_port, d.desk.displays, TARGET));
    // back() is still the target. Minimised, it is not reported as covered, although the cover has
    // not moved.
    d.desk.windows.back().facts.minimized = true;
    EXPECT_FALSE(is_window_fully_covered(d.desk.windows_port, d.desk.displays, TARGET));
}

} // namespace
} // namespace korivane
