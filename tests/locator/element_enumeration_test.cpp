/*
 * These tests follow how accessibility elements become a numbered list of on-screen controls. A
 * collector filters each element, drops repeats and assigns ids; the bulk walk fills it from popup
 * windows first and then from the target window. When the bulk read is skipped or looks too small,
 * a slower materialising walk adds to the same list. The fake accessibility port counts its
 * queries and the log is captured, which is how the tests tell which path ran.
 */
#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/element_enumeration.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::app_window;
using testing::bounds;

// The window box has to be set before anything is pushed, because the geometry filters measure
// against it. The list and the counter keep their initial state.
ElementCollector collector_for(Rect window)
{
    ElementCollector collector;
    collector.window_box = WindowBox::of(window);
    return collector;
}

TEST(PushScreenElement, FiltersNamesGeometryAndDuplicates)
{
    struct Case {
        std::string what;
        A11yProperties element;
        // The name after cleaning, or nullopt if the element must not be listed.
        std::optional<std::string> listed_name;
    };
    auto control = [](std::string name, A11yBounds b) {
        return FakeA11y::control("Button", std::move(name), b);
    };
    // These variants start from bounds that pass the filters and change one property, so that
    // property alone explains why the element is dropped.
    auto offscreen = control("Hidden", bounds(10, 10, 50, 20));
    offscreen.offscreen = true;
    auto no_type = control("Untyped", bounds(10, 10, 50, 20));
    no_type.control_type.reset();
    auto no_bounds = control("Nowhere", bounds(10, 10, 50, 20));
    no_bounds.bounds.reset();
    auto password = FakeA11y::control("Edit", "hunter2", bounds(10, 10, 50, 20));
    password.password = true;
    // In a window of 1000 x 800 the 90 % limits are 900 and 720. A width of 900 is still listed,
    // while 901 and a height of 721 are not. The element at x -50 with width 50 ends at 0 and only
    // touches the window. A name that is empty once its hint is removed, such as "(Ctrl+S)",
    // counts as no name.
    for (auto const& c : std::vector<Case> {
             { "plain", control("  Open  ", bounds(10, 10, 50, 20)), "Open" },
             { "accelerator in parentheses", control("Save (Ctrl+S)", bounds(10, 10, 50, 20)), "Save" },
             { "only a parenthesised group", control("(Ctrl+S)", bounds(10, 10, 50, 20)), std::nullopt },
             { "shortcut hint", control("Close Ctrl+W", bounds(10, 10, 50, 20)), "Close" },
             { "no name", control("", bounds(10, 10, 50, 20)), std::nullopt },
             { "offscreen", offscreen, std::nullopt },
             { "no type", no_type, std::nullopt },
             { "no bounds", no_bounds, std::nullopt },
             { "password field", password, std::nullopt },
             { "far left", control("Far", bounds(-10001, 10, 50, 20)), std::nullopt },
             { "right before left", control("Inverted", A11yBounds { 50, 10, 40, 30 }), std::nullopt },
             { "outside the window", control("Outside", bounds(1000, 10, 50, 20)), std::nullopt },
             { "touching from the left", control("Touching", bounds(-50, 10, 50, 20)), std::nullopt },
             { "more than 90 % wide", control("Pane", bounds(0, 0, 901, 20)), std::nullopt },
             { "exactly 90 % wide", control("Wide", bounds(0, 0, 900, 20)), "Wide" },
             { "more than 90 % tall", control("Tall", bounds(0, 0, 20, 721)), std::nullopt },
         }) {
        // A fresh collector for each case keeps earlier elements from affecting the size check or
        // the search for duplicates.
        auto collector = collector_for({ 0, 0, 1000, 800 });
        push_screen_element(collector, c.element, false);
        if (c.listed_name) {
            // This must be an ASSERT, since the next line reads element 0.
            ASSERT_EQ(collector.list.size(), 1u) << c.what;
            EXPECT_EQ(collector.list[0].name, *c.listed_name) << c.what;
        } else {
            EXPECT_TRUE(collector.list.empty()) << c.what;
        }
    }
}

TEST(PushScreenElement, SameNameAndRectangleIsListedOnce)
{
    auto collector = collector_for({ 0, 0, 1000, 800 });
    push_screen_element(collector, FakeA11y::control("Button", "Save", bounds(10, 10, 50, 20)), false);
    // Duplicates are found by cleaned name and rectangle. A different type, a trailing blank and
    // the popup argument do not make this a new element.
    push_screen_element(collector, FakeA11y::control("MenuItem", "Save ", bounds(10, 10, 50, 20)), true);
    push_screen_element(collector, FakeA11y::control("Button", "Save", bounds(70, 10, 50, 20)), true);
    ASSERT_EQ(collector.list.size(), 2u);
    EXPECT_EQ(collector.counter, 2u);
    // The id is 2 and not 3: a rejected duplicate uses up no number, so ids stay consecutive.
    ScreenElement const expected { 2, "Button", "Save", Rect { 70, 10, 50, 20 }, true, true, std::nullopt };
    EXPECT_EQ(collector.list[1], expected);
}

TEST(ElementStateText, JoinsToggleSelectionAndValue)
{
    // Starts from default properties on each call, so a case carries only the change it names.
    auto with = [](auto change) {
        A11yProperties p;
        change(p);
        return p;
    };
    struct Case {
        std::string what;
        A11yProperties element;
        std::string type;
        std::optional<std::string> state;
    };
    // The parts are joined in the order toggle, selection, value. OFF is reported, but a false
    // selection and a mixed toggle add nothing, and if no part remains the result is nullopt
    // instead of an empty string. The value depends on the type as well: a ComboBox shows it and
    // an Edit does not. It is trimmed first, so a blank one vanishes, and 50 characters are cut to
    // 40.
    for (auto const& c : std::vector<Case> {
             { "switch on and selected", with([](auto& p) {
                   p.toggle = A11yToggle::on;
                   p.selected = true;
               }),
               "CheckBox", "ON | SELECTED" },
             { "off", with([](auto& p) { p.toggle = A11yToggle::off; }), "CheckBox", "OFF" },
             { "mixed gives nothing", with([](auto& p) { p.toggle = A11yToggle::mixed; }), "CheckBox",
               std::nullopt },
             { "not selected", with([](auto& p) { p.selected = false; }), "ListItem", std::nullopt },
             { "combo value trimmed", with([](auto& p) { p.value = "  Large  "; }), "ComboBox",
               "value=\"Large\"" },
             { "edit never has a value", with([](auto& p) { p.value = "typed"; }), "Edit", std::nullopt },
             { "blank value", with([](auto& p) { p.value = "   "; }), "Slider", std::nullopt },
             { "long value keeps 40", with([](auto& p) { p.value = std::string(50, 'x'); }), "Spinner",
               "value=\"" + std::string(40, 'x') + "\"" },
             { "quotes are not escaped", with([](auto& p) { p.value = "a\"b"; }), "ComboBox",
               "value=\"a\"b\"" },
         })
        EXPECT_EQ(element_state_text(c.element, c.type), c.state) << c.what;
}

// `count` buttons in a grid inside a pane of the frame.
void add_buttons(A11yFixture& f, std::size_t count, std::string prefix = "Button ")
{
    // The unnamed pane is not listed itself, so the list size equals the number of buttons.
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    // Twenty buttons fill a row, in steps of 50 x 40 with a size of 40 x 30. Button 21 lands at
    // 50,40. Names and rectangles are all distinct, so none is dropped as a duplicate, and 300
    // buttons end at y 590, inside the window.
    for (std::size_t i = 0; i < count; ++i)
        f.add(pane, "Button", prefix + std::to_string(i),
              bounds(static_cast<std::int32_t>(i % 20) * 50, static_cast<std::int32_t>(i / 20) * 40, 40, 30));
}

class BulkWalk : public ::testing::Test {
protected:
    // The test framework builds a new object for each test, so elements added in one test are not
    // seen by the next.
    A11yFixture f;
};

TEST_F(BulkWalk, ListsInteractiveControlsNumberedFromOne)
{
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    f.add(pane, "Text", "A label", bounds(10, 10, 100, 20));
    f.add(pane, "Button", "OK", bounds(10, 40, 80, 30));
    auto check = FakeA11y::control("CheckBox", "Wrap lines", bounds(10, 80, 120, 20));
    check.toggle = A11yToggle::on;
    f.a11y().add_child(pane, check);
    auto password = FakeA11y::control("Edit", "secret-name", bounds(10, 110, 200, 24));
    password.password = true;
    password.value = "hunter2";
    f.a11y().add_child(pane, password);

    // The label is not interactive and the password field is filtered out, so neither takes a
    // number and the check box gets id 2 straight after the button.
    auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(list) << list.error().render();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0],
              (ScreenElement { 1, "Button", "OK", Rect { 10, 40, 80, 30 }, true, false, std::nullopt }));
    EXPECT_EQ((*list)[1].state, "ON");
    EXPECT_EQ((*list)[1].id, 2u);
}

TEST(BulkWalkFloor, ThirtyNineElementsTriggerTheWalkAndFortyDoNot)
{
    // The floor is 40 and only a smaller count starts the second walk, so 39 and 40 sit on either
    // side of it.
    for (std::size_t count : { 39u, 40u }) {
        // A new fixture on each pass resets the query counter that is read below.
        A11yFixture f;
        add_buttons(f, count);
        log::CaptureScope logs;
        auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
        ASSERT_TRUE(list);
        // The second walk meets the same 39 buttons again, and the list stays at 39 because
        // repeats are dropped.
        EXPECT_EQ(list->size(), count);
        bool const walked = testing::has_line_containing(
            logs, "[context] materialising walk ran — bulk result implausibly small: 39 "
                  "filtered (floor 40, bulk ");
        EXPECT_EQ(walked, count == 39) << count;
        // The bulk read of this window takes a single query, so more than one means that the walk
        // ran as well.
        EXPECT_EQ(f.a11y().find_all_calls() > 1, count == 39) << count;
    }
}

TEST(BulkWalkFloor, AWholeReadOfAPortThatMissesNothingIsNotWalkedAgain)
{
    struct Case {
        char const* what;
        bool exhaustive;
        bool cut_short;
        bool walked;
    };
    // A short list is accepted as it stands only if the port misses nothing and no read was cut
    // short. Failing either condition brings the walk back.
    for (auto const& c : { Case { "port misses nothing, every root read whole", true, false, false },
                           Case { "port misses nothing, a read cut short", true, true, true },
                           Case { "port may miss elements", false, false, true } }) {
        A11yFixture f;
        add_buttons(f, 39);
        f.a11y().exhaustive_queries = c.exhaustive;
        f.a11y().cut_find_all = c.cut_short;
        log::CaptureScope logs;
        auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
        ASSERT_TRUE(list) << c.what;
        EXPECT_EQ(list->size(), 39u) << c.what;
        EXPECT_EQ(testing::has_line_containing(logs, "[context] materialising walk ran"), c.walked) << c.what;
        EXPECT_EQ(f.a11y().find_all_calls() > 1, c.walked) << c.what;
    }
}

TEST_F(BulkWalk, OverThreeHundredDistinctElementsIsRefused)
{
    // Exactly 300 is still allowed.
    add_buttons(f, 300);
    auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 300u);

    // This button lies below the grid, which ends at y 590, and has its own name, so it counts as
    // number 301. The whole list is then refused rather than cut to 300.
    f.add(f.frame, "Button", "One more", bounds(900, 700, 40, 30));
    auto over = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().render(), "over cap (301 > 300)");
}

TEST_F(BulkWalk, ErrorsSayWhyNoListWasRead)
{
    EXPECT_EQ(a11y_bulk_walk(f.desktop(), 0).error().render(), "no target window");

    // A separate fixture without a toolkit name leaves f untouched for the check that follows.
    A11yFixture unknown_toolkit(std::nullopt);
    EXPECT_EQ(a11y_bulk_walk(unknown_toolkit.desktop(), A11yFixture::TARGET).error().render(),
              "framework Other");

    // A minimised window still exists and is found, but it offers nothing to search, which gives a
    // different error from a missing target.
    f.platform.fake_desktop().find_window(A11yFixture::TARGET)->facts.minimized = true;
    EXPECT_EQ(a11y_bulk_walk(f.desktop(), A11yFixture::TARGET).error().render(), "no search roots");
}

TEST_F(BulkWalk, PopupWindowsComeFirstAndAreMarked)
{
    add_buttons(f, 1, "Main ");
    auto dialog = app_window(0x3001, A11yFixture::PID, "Save as", { 100, 100, 400, 300 });
    // The owner ties the dialog to the target window. The dialog needs an entry on the fake
    // desktop as well as an accessibility tree, while the menu below is registered only as a
    // transient of the target.
    dialog.owner = A11yFixture::TARGET;
    f.platform.fake_desktop().add_window(dialog);
    auto dialog_frame =
        f.a11y().add_window(0x3001, FakeA11y::control("Window", "Save as", bounds(100, 100, 400, 300)));
    f.add(dialog_frame, "Button", "Cancel", bounds(120, 350, 80, 30));
    auto menu =
        f.a11y().add_transient(A11yFixture::TARGET, FakeA11y::control("Window", "", bounds(0, 30, 150, 200)));
    f.add(menu, "MenuItem", "Quit", bounds(0, 40, 150, 20));

    auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The main window's button was added first but comes last: the order is owned dialog,
    // transient menu, then the target itself.
    EXPECT_EQ((*list)[0].name, "Cancel");
    EXPECT_TRUE((*list)[0].popup);
    EXPECT_EQ((*list)[1].name, "Quit");
    EXPECT_TRUE((*list)[1].popup);
    EXPECT_EQ((*list)[2].name, "Main 0");
    EXPECT_FALSE((*list)[2].popup);
}

TEST_F(BulkWalk, UnsafeWindowClassGoesStraightToTheWalk)
{
    // The class name has to be in place before the walk starts, because it decides that the bulk
    // read is skipped. The log therefore shows 0 elements and 0 ms for the bulk part, and the walk
    // supplies all three buttons.
    f.a11y().node(f.frame).properties.class_name = "XLMAIN";
    add_buttons(f, 3);
    log::CaptureScope logs;
    auto list = a11y_bulk_walk(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 3u);
    EXPECT_TRUE(testing::has_line_containing(
        logs, "bulk skipped (unsafe on this window class): 0 filtered (floor 40, bulk 0 ms) — walk "
              "added 3 more"));
}

TEST(MaterialisingWalk, SkipsScrollbarSubtreesAndRepeatedClassRectangles)
{
    A11yFixture f;
    auto scroll = FakeA11y::control("Pane", "", bounds(900, 0, 20, 800));
    // The class name on this pane shuts out everything below it. "Line down" is an ordinary button
    // with a usable rectangle and would be listed anywhere else.
    scroll.class_name = "NUIScrollbar";
    auto bar = f.a11y().add_child(f.frame, scroll);
    f.add(bar, "Button", "Line down", bounds(900, 780, 20, 20));
    auto group = f.add(f.frame, "Pane", "", bounds(0, 0, 400, 400));
    // This pane has the same class and rectangle as the one before it, so it is taken for an
    // element already visited and its button is never reached.
    auto twin = f.add(f.frame, "Pane", "", bounds(0, 0, 400, 400));
    f.add(group, "Button", "Inside", bounds(10, 10, 50, 20));
    f.add(twin, "Button", "Twin", bounds(10, 50, 50, 20));

    auto collector = collector_for({ 0, 0, 1000, 800 });
    VisitedSet visited;
    // Nothing here advances the clock, so the one-second deadline cannot run out however slow the
    // machine is.
    ManualClock clock;
    auto root = f.a11y().element_of_window(*f.platform.windows->facts(A11yFixture::TARGET));
    materialising_walk(f.a11y(), **root, 12, visited, Deadline(clock, std::chrono::seconds(1)), collector,
                       false);
    ASSERT_EQ(collector.list.size(), 1u);
    EXPECT_EQ(collector.list[0].name, "Inside");

    auto expired = collector_for({ 0, 0, 1000, 800 });
    // A new set is needed: with the old one the list could stay empty because the elements were
    // already visited, and the zero deadline would prove nothing.
    VisitedSet fresh;
    materialising_walk(f.a11y(), **root, 12, fresh, Deadline(clock, std::chrono::seconds(0)), expired, false);
    EXPECT_TRUE(expired.list.empty());
}

TEST(KeepLargestGrid, KeepsTheLargestGridAndTheFirstOnATie)
{
    auto grid = [](std::string type, std::int32_t rows, std::int32_t columns) {
        // Each node gets its own element object, so comparing pointers later shows which grid was
        // kept.
        A11yNode node { std::make_shared<A11yElement const>(), {} };
        node.properties.control_type = std::move(type);
        node.properties.grid = A11yGridSize { rows, columns };
        return node;
    };
    // Stays empty until a grid qualifies. The Button fails on its type despite 100 x 100 cells,
    // and the Table with 0 rows has no cells.
    std::optional<GridChoice> choice;
    keep_largest_grid(choice, grid("Button", 100, 100));
    EXPECT_FALSE(choice);
    keep_largest_grid(choice, grid("Table", 0, 5));
    EXPECT_FALSE(choice);
    auto first = grid("Table", 10, 4);
    keep_largest_grid(choice, first);
    // 5 x 8 and 10 x 4 both make 40 cells. Only a larger count replaces the choice, so the first
    // stays until 20 x 20 = 400 arrives.
    keep_largest_grid(choice, grid("DataGrid", 5, 8));
    EXPECT_EQ(choice->element, first.element);
    keep_largest_grid(choice, grid("Custom", 20, 20));
    EXPECT_EQ(choice->rows, 20);
}

TEST(PrimeWalk, OnlyChromiumWindowsAreWalked)
{
    for (auto toolkit : { "Chromium", "GTK" }) {
        A11yFixture f(toolkit);
        log::CaptureScope logs;
        a11y_prime_walk(f.desktop(), A11yFixture::TARGET);
        bool const chromium = std::string(toolkit) == "Chromium";
        // The counter proves that for other toolkits the tree is not even queried, which the
        // missing log line alone would not show.
        EXPECT_EQ(f.a11y().find_all_calls(), chromium ? 1u : 0u);
        EXPECT_EQ(testing::has_line_containing(logs, "a11y::prime walked window 0x1000 in "), chromium);
    }
    // The toolkit qualifies here, so the zero window id is what stops the walk.
    A11yFixture f("Chromium");
    a11y_prime_walk(f.desktop(), 0);
    EXPECT_EQ(f.a11y().find_all_calls(), 0u);
}

} // namespace
} // namespace korivane
