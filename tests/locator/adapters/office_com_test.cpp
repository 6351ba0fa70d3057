/*
 * Tests the helpers that talk to Office through COM-style objects, with in-memory fakes in place
 * of running applications. They range from small conversions, of variants and of doubles to 32-bit
 * integers, up to finding the COM window that belongs to a desktop window and turning document
 * points into screen pixels. The window lookup rests on caption matching, and the pixel conversion
 * rests on the numeric rules tested before it. Error texts are compared exactly, since callers
 * pass them on in their own messages.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "locator/adapters/office_com.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_office.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

TEST(CaptionMatchesTitle, MatchesTheCaptionAloneOrFollowedByTheApplicationName)
{
    struct Case {
        char const* caption;
        char const* title;
        bool matches;
    };
    // A colon followed by digits, or by nothing, is dropped from the caption, as in Book1:2 for a
    // second window on the same workbook; Book1:a keeps its suffix and fails. Case and outer
    // spaces are ignored. What follows the caption in the title must be a spaced dash, which is
    // why Document1-draft is refused.
    Case const cases[] = {
        { "report.docx", "report.docx - Word", true },
        { "Book1:2", "Book1 - Excel", true },
        { "Book1:", "Book1 - Excel", true },
        { "Book1:a", "Book1 - Excel", false },
        { "  REPORT.docx ", "report.docx", true },
        { "Book1", "", false },
        { "", "Book1 - Excel", false },
        // Another document whose name begins with the caption is not this window.
        { "Document1", "Document12 - Word", false },
        { "Document1", "Document1 - Word", true },
        { "Document1", "Document1-draft", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(caption_matches_title(c.caption, c.title), c.matches) << c.caption << " / " << c.title;
}

TEST(VariantConversions, AcceptOnlyTheirOwnKinds)
{
    EXPECT_EQ(variant_to_f64(Variant::i2(-3)).value(), -3);
    EXPECT_EQ(variant_to_f64(Variant::r8(2.5)).value(), 2.5);
    // A boolean is refused although it could be read as 0 or -1, so a wrongly typed property shows
    // up as an error, not as a plausible number.
    EXPECT_EQ(variant_to_f64(Variant::boolean(true)).error().message(), "VARIANT vt=11 is not numeric");
    EXPECT_EQ(variant_to_string(Variant::i4(1)).error().message(), "VARIANT vt=3 is not BSTR");
    EXPECT_EQ(variant_to_dispatch(Variant::bstr("x")).error().message(), "VARIANT vt=8 is not IDispatch");
    // A null pointer has the right variant type and still fails, so a successful result can be
    // used without a further null check.
    EXPECT_EQ(variant_to_dispatch(Variant::dispatch(nullptr)).error().message(), "null IDispatch");
}

TEST(SaturateI32, CutsTowardZeroAndStopsAtTheLimits)
{
    EXPECT_EQ(saturate_i32(3.0e9), 2147483647);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
    // not be an int literal.
    EXPECT_EQ(saturate_i32(-3.0e9), -2147483647 - 1);
    // NaN has no nearest limit, and converting it directly to an integer is undefined behaviour in
    // C++, so it needs a defined result of its own.
    EXPECT_EQ(saturate_i32(std::nan("")), 0);
    EXPECT_EQ(saturate_i32(-2.9), -2);
}

TEST(ComGetPath, NamesThePropertyThatIsNoObjectAndReadsNoFurther)
{
    FakeOfficeAutomation office;
    auto app = std::make_shared<FakeOfficeObject>();
    // An empty variant stands for a property that exists but holds no object. The walk must stop
    // here: Sections is set on app too, and the invoked list shows that it was not read.
    app->set("Document", Variant {});
    app->set("Sections", Variant::i4(1));
    auto const path = com_get_path(office, app, { "Document", "Sections" });
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Document is not an object");
    // message() gives the outermost context, while render() appends the cause behind it.
    EXPECT_EQ(path.error().render(), "Document is not an object: VARIANT vt=0 is not IDispatch");
    EXPECT_EQ(office.invoked, (std::vector<std::string> { "Document" }));
    // An empty path invokes nothing and hands back the starting object.
    EXPECT_EQ(com_get_path(office, app, {}).value(), app);
}

TEST(ComGetActiveObject, ANonRunningApplicationNamesItsIdentifier)
{
    FakeOfficeAutomation office;
    auto const app = com_get_active_object(office, "Word.Application");
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "GetActiveObject(Word.Application) — instance not running?");
}

class WindowForHwnd : public ::testing::Test {
protected:
    WindowForHwnd()
    {
        desktop.add_window(testing::app_window(0x10, 7, "Budget.docx - Word"));
        // The default active window deliberately does not match the desktop title, so a test that
        // finds a window must have obtained it from somewhere else or replaced this one.
        app->set("ActiveWindow", Variant::dispatch(window("Notes.docx")));
    }

    FakeOfficeObjectPtr window(std::string caption)
    {
        auto w = std::make_shared<FakeOfficeObject>();
        w->set("Caption", Variant::bstr(std::move(caption)));
        return w;
    }

    FakeDesktop desktop;
    FakeOfficeAutomation office;
    FakeOfficeObjectPtr app = std::make_shared<FakeOfficeObject>();
};

TEST_F(WindowForHwnd, TakesTheWindowWhoseCaptionMatchesAndRefusesOthers)
{
    auto const other = window("Notes.docx");
    auto const mine = window("Budget.docx");
    auto windows = std::make_shared<FakeOfficeObject>();
    windows->set("Count", Variant::i4(2));
    // Item counts from 1, as Office collections do. The matching window is second, so stopping at
    // the first item would fail. The lambda holds references to other and mine, which live until
    // the test ends.
    windows->on("Item", [&](CallKind, std::vector<Variant>& args) -> Result<Variant> {
        return Variant::dispatch(args.at(0).number == 1 ? other : mine);
    });
    app->set("Windows", Variant::dispatch(windows));
    EXPECT_EQ(com_window_for_hwnd(office, app, desktop.windows_port, 0x10).value(), mine);

    // Changes just the desktop title; the COM objects stay as they were. Budget.docx no longer
    // matches, and neither does the active Notes.docx, so the lookup refuses instead of falling
    // back to some window.
    desktop.find_window(0x10)->facts.title = "Budget2.docx - Word";
    auto const refused = com_window_for_hwnd(office, app, desktop.windows_port, 0x10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "no COM window matches target title Budget2.docx - Word — refusing to use another window's geometry");
}

TEST_F(WindowForHwnd, ACountThatIsNoNumberLeavesOnlyTheActiveWindow)
{
    auto windows = std::make_shared<FakeOfficeObject>();
    // An unusable count is treated as no collection at all, not as a failure: Item is not called,
    // and the active window is accepted because its caption matches.
    windows->set("Count", Variant::bstr("many"));
    app->set("Windows", Variant::dispatch(windows));
    auto const active = window("Budget.docx");
    app->set("ActiveWindow", Variant::dispatch(active));
    EXPECT_EQ(com_window_for_hwnd(office, app, desktop.windows_port, 0x10).value(), active);
    EXPECT_EQ(std::ranges::count(office.invoked, std::string("Item")), 0);
}

TEST(PointsToScreenPixels, SaturatesAndPassesSinglePrecision)
{
    FakeOfficeAutomation office;
    FakeOfficeObject window;
    std::vector<VariantType> seen;
    window.on("PointsToScreenPixelsX", [&](CallKind kind, std::vector<Variant>& args) -> Result<Variant> {
        EXPECT_EQ(kind, CallKind::method);
        // Records the argument type, because the value must arrive as a 4-byte float even though
        // the caller passes a double.
        seen.push_back(args.at(0).type);
        return Variant::r8(3.0e9);
    });
    window.set("PointsToScreenPixelsY", Variant::bstr("no"));
    EXPECT_EQ(points_to_screen_pixels(office, window, "PointsToScreenPixelsX", 12.5).value(), 2147483647);
    EXPECT_EQ(seen, (std::vector<VariantType> { VariantType::r4 }));
    // The X conversions succeed and Y answers with a string, so one failed conversion makes the
    // whole rectangle an error and no partly filled one is returned.
    auto const rect = points_rect_to_screen(office, window, 1, 2, 3, 4);
    ASSERT_FALSE(rect);
    EXPECT_EQ(rect.error().message(), "VARIANT vt=8 is not numeric");
}

} // namespace
} // namespace korivane
