/*
 * Runs the locator against real windows, once with an accessibility tree to read and once without.
 * The first test takes the true rectangles of a few labels from a bridged widget factory and
 * checks the locator's answers against them. It then starts an unbridged instance of the same size
 * and judges the answers found there by those same rectangles, so they must be read before the
 * bridged instance goes. The second test clicks a field and polls until the focus reads back as
 * that field.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "a11y_desktop_support.h"
#include "locator/candidates.h"
#include "locator/orchestrator.h"
#include "locator/ui_tree_read.h"
#include "platform/linux/linux_platform.h"
#include "widget_factory.h"

namespace korivane {
namespace {

using testing::A11yTestWindow;
using testing::run_command;
using testing::WidgetFactory;

// Names shown as plain labels on the widget factory's first page, with their control's role.
struct Named {
    std::string name;
    std::optional<std::string> role;
};

std::vector<Named> const NAMED {
    { "checkbutton", "checkbox" },
    { "radiobutton", "radio" },
    { "togglebutton", std::nullopt },
    { "Inset", std::nullopt },
};

// The rectangles of the controls of each name (the page shows some names more than once), as the
// accessibility tree of a bridged instance reports them.
std::map<std::string, std::vector<Rect>> read_rects(A11yDesktop desktop, WindowId window)
{
    std::map<std::string, std::vector<Rect>> rects;
    auto const nodes = read_ui_tree(desktop, window);
    // A failed read gives an empty map, which the test's size check turns into a failure.
    if (!nodes)
        return rects;
    // A name gets an entry only when a node matches it, so the map is as large as NAMED only if
    // every name was found.
    for (auto const& named : NAMED)
        for (auto const& node : *nodes)
            if (node.name == named.name)
                rects[named.name].push_back(node.rect);
    return rects;
}

class LocateTargetDesktop : public ::testing::Test {
protected:
    LocateResult locate(WindowId window, Named const& named)
    {
        LocateRequest request;
        request.target_window = window;
        request.target_role = named.role;
        request.a11y_budget_ms = 500;
        return locate_target(locator_ports(platform), named.name, request, {});
    }

    A11yDesktop desktop() { return { *platform.windows, *platform.a11y }; }

    Platform platform = make_linux_platform();
};

TEST_F(LocateTargetDesktop, TheTreeFindsTheControlsAndPixelsAloneFindTheirLabels)
{
    std::map<std::string, std::vector<Rect>> truth;
    {
        WidgetFactory const bridged(true, 1280, 900);
        truth = read_rects(desktop(), bridged.window());
        // Must stop the test here: a missing name would make the truth.at calls below throw.
        ASSERT_EQ(truth.size(), NAMED.size());
        for (auto const& named : NAMED) {
            auto const result = locate(bridged.window(), named);
            EXPECT_EQ(result.trace.final_decision.kind, FinalDecision::Kind::hit_a11y)
                << named.name << " " << serialize_locate_trace(result.trace);
            ASSERT_TRUE(result.located) << named.name;
            // Any control of that name will do, but its rectangle must match exactly.
            EXPECT_NE(std::ranges::find(truth.at(named.name), result.located->bbox),
                      truth.at(named.name).end())
                << named.name;
        }
    }
    WidgetFactory const pixels_only(false, 1280, 900);
    for (auto const& named : NAMED) {
        auto const result = locate(pixels_only.window(), named);
        EXPECT_EQ(result.trace.final_decision.kind, FinalDecision::Kind::hit_ocr)
            << named.name << " " << serialize_locate_trace(result.trace);
        // The tree must have been given up for lack of a match, not because its 500 ms ran out.
        EXPECT_FALSE(result.trace.a11y.timed_out);
        // A miss skips only its own rectangle check; the remaining names are still tried.
        if (!result.located)
            continue;
        // The label lies inside its control, at the same place in both instances.
        EXPECT_TRUE(std::ranges::any_of(
            truth.at(named.name),
            [&](Rect const& control) { return contains(control, centre_of(result.located->bbox)); }))
            << named.name << " " << fmt::format("{}", result.located->bbox);
    }
}

TEST_F(LocateTargetDesktop, AClickedFieldIsReadBackAsTheFocus)
{
    A11yTestWindow const window("Korivane focus window");
    auto const note = window.controls().at("Note");
    auto const centre = centre_of(note);
    run_command({ "xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                  "click", "1" });
    std::optional<SelectionReadback> readback;
    // The focus may arrive some time after the click, so up to 50 reads are made with 20 ms
    // pauses, about a second plus the reads themselves. The last readback is kept for the checks
    // below.
    for (int i = 0; i < 50 && (!readback || readback->rect != note); ++i) {
        readback = focus_selection_candidates_job(*platform.windows, *platform.a11y, *platform.office,
                                                  window.window())
                       .get();
        if (!readback || readback->rect != note)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(readback);
    EXPECT_EQ(readback->method, "uia-focus");
    EXPECT_EQ(readback->rect, note);
}

} // namespace
} // namespace korivane
