/*
 * Exercises the search for a shape on the current slide, from choosing one by its text or name to
 * placing it on the screen. The tier test works on plain name and text pairs, without any Office
 * object. The fixture tests run the whole adapter against a fake presentation whose shapes, panes
 * and origin are set by each test, with conversion to pixels as the last stage. Results fall into
 * three kinds that callers must tell apart: a match, a miss with a reason, and an error.
 */
#include <gtest/gtest.h>

#include "locator/adapters/powerpoint_adapter.h"
#include "locator/candidates.h"
#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_client_origins.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_office.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

constexpr WindowId PPT_WINDOW = 0x50;

std::vector<PptShapeEntry> entries(std::vector<std::pair<std::string, std::string>> const& shapes)
{
    std::vector<PptShapeEntry> out;
    for (auto const& [name, text] : shapes)
        out.push_back({ name, text, std::int32_t(out.size() + 1) });
    return out;
}

TEST(PptMatchTiers, ChoosesByPlaceholderPromptTextOrName)
{
    auto const slide = entries({ { "Title 1", "" },
                                 { "Subtitle 2", "" },
                                 { "Content Placeholder 3", "" },
                                 { "TextBox 4", "quarterly results" },
                                 { "TextBox 5", "Quarterly results for 2024" },
                                 { "Logo", "" } });
    struct Case {
        char const* target;
        ShapeTierResult expected;
    };
    // The first tier with a hit decides, and later tiers are not added. Quarterly results equals
    // the text of shape 3 and is also contained in shape 4, yet just 3 is returned. The shorter
    // word results equals neither text, so the contains tier reports both. Runs of spaces and
    // letter case are ignored. A subtitle must not satisfy the title prompt, although its name
    // contains that word.
    Case const cases[] = {
        { "Click to add title", { { 0 }, "placeholder-prompt" } },
        { "Click to add subtitle", { { 1 }, "placeholder-prompt" } },
        { "click to add text", { { 2 }, "placeholder-prompt" } },
        { "Quarterly   RESULTS", { { 3 }, "exact-text" } },
        { "for 2024", { { 4 }, "text-contains" } },
        { "results", { { 3, 4 }, "text-contains" } },
        { "logo", { { 5 }, "shape-name" } },
        { "click to add notes", {} },
        { "   ", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ppt_match_tiers(c.target, slide), c.expected) << c.target;

    // A title placeholder that already holds text is no prompt, but still matches by its text.
    auto const filled = entries({ { "Title 1", "Click to add title" } });
    EXPECT_EQ(ppt_match_tiers("Click to add title", filled), (ShapeTierResult { { 0 }, "exact-text" }));
}

class PptFixture : public ::testing::Test {
protected:
    PptFixture()
    {
        // The number 11 is the process id of the window, used again below as the key for its
        // executable path.
        auto facts = testing::app_window(PPT_WINDOW, 11, "Presentation1 - PowerPoint");
        facts.class_name = "PPTFrameClass";
        desktop.add_window(facts);
        FakePowerPoint::install(office, ppt);
    }
    AdapterPorts ports() { return { desktop.windows_port, a11y, office, origins }; }
    Result<AdapterHit> locate(std::string target, std::string role = "text")
    {
        return PowerPointAdapter {}.locate(ports(), PPT_WINDOW,
                                           { std::move(target), {}, std::move(role), {} });
    }

    FakeDesktop desktop;
    FakeA11y a11y;
    FakeOfficeAutomation office;
    // Takes desktop by construction, so desktop has to be declared before it.
    FakeClientOrigins origins { desktop };
    std::shared_ptr<FakePowerPoint> ppt = std::make_shared<FakePowerPoint>();
};

TEST_F(PptFixture, AppliesToTextRolesOfTwoCharactersInPowerPointWindows)
{
    PowerPointAdapter const adapter;
    EXPECT_TRUE(adapter.applies(ports(), PPT_WINDOW, { "Ti", {}, "textbox", {} }));
    EXPECT_FALSE(adapter.applies(ports(), PPT_WINDOW, { "Title", {}, "button", {} }));
    // A query without a role is refused, so the adapter does not run on a guess that text is
    // meant.
    EXPECT_FALSE(adapter.applies(ports(), PPT_WINDOW, { "Title", {}, std::nullopt, {} }));
    EXPECT_FALSE(adapter.applies(ports(), PPT_WINDOW, { "T", {}, "text", {} }));
}

TEST_F(PptFixture, AUniqueShapeIsConvertedToScreenPixels)
{
    ppt->shapes = { { "Title 1", "Budget", true, 10, 20, 100, 30 } };
    auto const hit = locate("budget");
    ASSERT_TRUE(hit->match);
    // The fake maps points to pixels with a factor of 2 from (300, 100): x = 300 + 10 * 2 = 320, y
    // = 100 + 20 * 2 = 140, and 100 by 30 points become 200 by 60 pixels.
    EXPECT_EQ(hit->match->rect, (Rect { 320, 140, 200, 60 }));
    EXPECT_EQ(hit->match->label, "Title 1");
    EXPECT_EQ(hit->match->method, "PptShape");
    EXPECT_EQ(hit->detail, "shape 1 (\"Title 1\") via exact-text");
}

TEST_F(PptFixture, OffScreenEmptyTiedAndMissingShapesMiss)
{
    ppt->shapes = { { "Wide", "Budget", true, 0, 0, 0, 30 } };
    EXPECT_EQ(locate("Budget")->detail, "shape rect off-screen/empty (300,100 0×60)");
    // The shape gets a width just below, so this case fails by position alone; the zero width was
    // tested first with an ordinary position.
    ppt->origin_x = 100'001;
    ppt->shapes[0].width = 10;
    EXPECT_EQ(locate("Budget")->detail, "shape rect off-screen/empty (100001,100 20×60)");
    ppt->origin_x = 0;

    ppt->shapes = { { "A", "Budget 2023", true, 0, 0, 10, 10 },
                    { "B", "Budget 2024", true, 20, 0, 10, 10 },
                    { "C", "Budget 2025", true, 40, 0, 10, 10 },
                    { "D", "Budget 2026", true, 60, 0, 10, 10 },
                    { "E", "Budget 2027", true, 80, 0, 10, 10 } };
    auto const tie = locate("Budget");
    // All five shapes have an ordinary rectangle, so the 4 is the cap on alternatives, not a count
    // of shapes that could be placed.
    EXPECT_EQ(tie->detail, "5 shapes tie at the text-contains tier — ambiguous (4 resolvable)");
    EXPECT_EQ(tie->alternatives.size(), 4u);

    EXPECT_EQ(locate("Revenue")->detail, "no unique shape match among 5 shapes");
    // From here each setting breaks a stage that runs earlier than the one before it: first the
    // slide, then the application itself. That is why nothing is restored in between.
    ppt->slide_in_view = false;
    EXPECT_EQ(locate("Budget")->detail, "no editable slide in view: Slide is not an object");
    office.running.clear();
    EXPECT_EQ(locate("Budget")->detail,
              "no COM instance: GetActiveObject(PowerPoint.Application) — instance not running?");
}

TEST_F(PptFixture, ShapesThatCannotBeCountedAreAnError)
{
    ppt->shapes = { { "Title 1", "Budget", true, 10, 20, 100, 30 } };
    // A missing slide is a miss, but a slide whose shapes cannot be counted is an error, because
    // nothing can then be said about whether the shape exists.
    office.failing_members.insert("Count");
    EXPECT_EQ(locate("Budget").error().message(), "Invoke(Count)");
}

TEST_F(PptFixture, ConversionRetriesInTheSlidePaneAndPutsTheActivePaneBack)
{
    ppt->shapes = { { "Title 1", "Budget", true, 10, 20, 100, 30 } };
    ppt->panes = 3;
    ppt->active_pane = 3;
    ppt->converts_only_in_pane_2 = true;
    auto const hit = locate("Budget");
    ASSERT_TRUE(hit->match);
    // Pane 2 is activated for the retry and pane 3 afterwards. The second activation restores what
    // the user had active, and the list proves that both happened in this order.
    EXPECT_EQ(ppt->activations, (std::vector<int> { 2, 3 }));
    EXPECT_EQ(ppt->active_pane, 3);

    // With a single pane there is no pane 2 to retry in, and the fake still converts nowhere else.
    // The result is a miss carrying the conversion failure; just its fixed beginning of 29
    // characters is compared.
    ppt->panes = 1;
    ppt->active_pane = 1;
    EXPECT_EQ(locate("Budget")->detail.substr(0, 29), "PointsToScreenPixels failed: ");
}

TEST_F(PptFixture, TheSelectionReadbackConvertsTheFirstSelectedShape)
{
    ppt->shapes = { { "A", "", true, 0, 0, 10, 10 }, { "B", "", true, 50, 40, 25, 5 } };
    // Selected shapes are numbered from 1, so this is B: x = 300 + 50 * 2 = 400 and y = 100 + 40 *
    // 2 = 180.
    ppt->selected = { 2 };
    desktop.exe_paths[11] = "/opt/office/POWERPNT.EXE";
    auto const readback = focus_selection_candidates(desktop.windows_port, a11y, office, PPT_WINDOW);
    ASSERT_TRUE(readback);
    EXPECT_EQ(readback->rect, (Rect { 400, 180, 50, 10 }));
    EXPECT_EQ(readback->method, "ppt-shape-selection");
    ppt->selected.clear();
    // An empty selection yields no candidate, not an empty rectangle.
    EXPECT_FALSE(focus_selection_candidates(desktop.windows_port, a11y, office, PPT_WINDOW));
}

} // namespace
} // namespace korivane
