/*
 * Clicks real buttons in a test window and checks that the later click is resolved to the right
 * candidate. The screen state comes from the accessibility focus, turned into a rectangle and
 * matched to a candidate box by its centre. The order matters: focus has to rest on one button
 * before the candidates are stored, and has to have moved to the other before they are resolved.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "a11y_desktop_support.h"
#include "guide/candidate_resolution.h"
#include "guide/router_fixture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yTestWindow;
using testing::run_command;

// Where the keyboard focus is, read from the accessibility bus; a stand-in for the locator's own
// focus and selection readback.
std::optional<CandidateReadback> focus_readback(A11y& a11y)
{
    auto focused = a11y.focused_element();
    // A failed query and a desktop with nothing focused both end as no readback.
    if (!focused || !*focused)
        return std::nullopt;
    auto properties = a11y.read(***focused);
    if (!properties || !properties->bounds)
        return std::nullopt;
    auto const& b = *properties->bounds;
    // The right and bottom edges are inclusive, hence the + 1: left 10 and right 19 give a width
    // of 10.
    return CandidateReadback { Rect { b.left, b.top, static_cast<std::uint32_t>(b.right - b.left + 1),
                                      static_cast<std::uint32_t>(b.bottom - b.top + 1) },
                               "uia-focus" };
}

// The box that holds the rectangle's centre.
std::optional<std::size_t> centre_pick(Rect const& rect, std::span<Rect const> boxes)
{
    // Halves round down: x 10 with width 5 gives 12.
    auto const cx = rect.x + static_cast<std::int32_t>(rect.width / 2);
    auto const cy = rect.y + static_cast<std::int32_t>(rect.height / 2);
    // Left and top edges count as inside, right and bottom ones do not, so a point on the border
    // of two adjoining boxes belongs to one. Where boxes overlap, the lowest index wins.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (cx >= boxes[i].x && cx < boxes[i].x + static_cast<std::int32_t>(boxes[i].width) &&
            cy >= boxes[i].y && cy < boxes[i].y + static_cast<std::int32_t>(boxes[i].height))
            return i;
    return std::nullopt;
}

void click_centre(Rect const& r)
{
    run_command({ "xdotool", "mousemove", std::to_string(r.x + r.width / 2),
                  std::to_string(r.y + r.height / 2), "click", "1" });
}

// Waits (bounded) until the focus lies in the rectangle.
bool focus_lands_in(A11y& a11y, Rect const& r)
{
    // At most 100 tries 30 ms apart, so about 3 s plus the time the reads take.
    for (int i = 0; i < 100; ++i) {
        // The test is whether a box was found, not its index, which is 0 here on success.
        if (auto back = focus_readback(a11y); back && centre_pick(back->rect, std::span(&r, 1)))
            return true;
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

TEST(PendingCandidatesDesktop, ClickingOneOfTwoShownButtonsIsReadBackAsChosen)
{
    A11yTestWindow window("Korivane candidates window");
    ASSERT_NE(window.window(), 0u);
    AtspiA11y a11y;
    Rect const save = window.controls().at("Save");
    Rect const open = window.controls().at("Open");

    // Puts the focus on Save first, so that the baseline stored below differs from the state after
    // Open is clicked.
    click_centre(save);
    ASSERT_TRUE(focus_lands_in(a11y, save));

    test::RouterFixture fx;
    fx.router.config.training_capture_enabled = true;
    Guarded<TargetWindowState> target;
    // The window asked for is ignored: the focus is read wherever it is.
    CandidateLocator const locator { [&](std::optional<WindowId>) { return focus_readback(a11y); },
                                     centre_pick };
    std::vector<Rect> const boxes { save, open };
    store_pending_candidates(target, locator, window.window(), std::string("req-desktop"), boxes, "Open");
    auto const pending = target.snapshot().pending_candidates;
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->baseline);

    click_centre(open);
    ASSERT_TRUE(focus_lands_in(a11y, open));
    auto const decision =
        resolve_pending_candidates(target, locator, { fx.router_lock, fx.router, fx.data_dir() }, false);
    // Index 1 is Open's place in `boxes`.
    EXPECT_EQ(decision, (CandidateDecision { CandidateOutcome::chosen, 1 }));

    std::ifstream in(fx.data_dir() / "training" / "feedback.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(
        line.find(R"("chosen_index":1,"kind":"candidate_resolved","method":"uia-focus","outcome":"chosen")"),
        std::string::npos)
        << line;
}

} // namespace
} // namespace korivane
