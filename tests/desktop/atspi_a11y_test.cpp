/*
 * Runs the accessibility locator against real windows on a live desktop and compares its answers
 * with what the toolkit reports about its own controls. The fixture tests share one test window
 * and only read it, while the test that alters its window opens its own, so no test depends on the
 * order they run in. Most tests follow the same path: find the window, walk or probe its
 * accessible objects, then match names, roles, states and rectangles. The last tests repeat this
 * on a larger GTK program whose layout is not set here, so they check relations and lower bounds
 * more than fixed places.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "a11y_desktop_support.h"
#include "locator/element_enumeration.h"
#include "locator/hit_test.h"
#include "locator/keepwarm.h"
#include "locator/point_probes.h"
#include "locator/ui_tree_read.h"
#include "support/desktop_printers.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yTestWindow;

// The window lives for the whole suite because it is static, but googletest builds a new fixture
// object for each test, so env, windows and a11y start fresh every time. A test that changed the
// window would leak that change into the tests after it.
class AtspiDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_window = new A11yTestWindow("Korivane a11y window"); }
    static void TearDownTestSuite()
    {
        delete s_window;
        s_window = nullptr;
    }

    A11yDesktop desktop() { return A11yDesktop { windows, a11y }; }
    WindowId window() const { return s_window->window(); }
    Rect control(std::string const& name) const { return s_window->controls().at(name); }

    // The listed element of the name, if any.
    static std::optional<ScreenElement> find(std::vector<ScreenElement> const& list, std::string const& name)
    {
        // Takes the first match when several elements share a name, and returns a copy, so the
        // result does not depend on the list staying alive.
        auto it = std::ranges::find_if(list, [&](ScreenElement const& e) { return e.name == name; });
        if (it == list.end())
            return std::nullopt;
        return *it;
    }

    static A11yTestWindow* s_window;
    LinuxEnv env;
    // Members are initialised in declaration order, so env has to stay above windows, whose
    // initialiser reads it.
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;
};

A11yTestWindow* AtspiDesktop::s_window = nullptr;

TEST_F(AtspiDesktop, EnumerationFindsTheControlsWhereTheToolkitDrewThem)
{
    ASSERT_NE(window(), 0u);
    // Stops here if the window did not report its full set of controls, since the lookups by name
    // below rely on them.
    ASSERT_EQ(s_window->controls().size(), 9u);
    EXPECT_EQ(detect_framework(desktop(), window()), A11yFramework::Eager);

    auto list = a11y_bulk_walk(desktop(), window());
    ASSERT_TRUE(list) << list.error().render();

    // The name is what the walk lists, while control is the key of the toolkit's own rectangle.
    // They differ where the label is not the key: the combo box is listed by its chosen value,
    // "Large", but its place is filed under "Size".
    struct Expected {
        std::string name;
        std::string role;
        std::string control;
        // An empty state is an expectation too: the unchecked "Portrait" must carry no state at
        // all, not one that says it is off.
        std::optional<std::string> state;
    };
    for (auto const& e : std::vector<Expected> { { "Save", "Button", "Save", std::nullopt },
                                                 { "Open", "Button", "Open", std::nullopt },
                                                 { "Wrap lines", "CheckBox", "Wrap", "ON" },
                                                 { "Note", "Edit", "Note", std::nullopt },
                                                 { "Large", "ComboBox", "Size", "value=\"Large\"" },
                                                 // The checked radio button is the selected one.
                                                 { "Landscape", "RadioButton", "Landscape", "SELECTED" },
                                                 { "Portrait", "RadioButton", "Portrait", std::nullopt } }) {
        auto found = find(*list, e.name);
        ASSERT_TRUE(found) << e.name;
        EXPECT_EQ(found->role, e.role) << e.name;
        EXPECT_EQ(found->rect, control(e.control)) << e.name;
        EXPECT_EQ(found->state, e.state) << e.name;
        EXPECT_FALSE(found->popup);
    }
    EXPECT_TRUE(find(*list, "General"));
    EXPECT_TRUE(find(*list, "Advanced"));
    for (auto const& element : *list) {
        // The password's text must not leak by any route. The state is searched as well as the
        // name because a state can quote a value, as the combo box does with value="Large".
        EXPECT_EQ(element.name.find("hunter2"), std::string::npos);
        EXPECT_NE(element.name, "Password");
        EXPECT_EQ(element.state.value_or("").find("hunter2"), std::string::npos);
    }
}

TEST_F(AtspiDesktop, PointProbesNameTheControlUnderAPoint)
{
    auto const save = control("Save");
    // Aims 10 pixels in from the left edge at half height, so a button 30 high is probed 15 below
    // its top. The cast keeps the sum signed, as the height is unsigned.
    auto kind = element_role_at_point(a11y, save.x + 10, save.y + static_cast<std::int32_t>(save.height / 2));
    EXPECT_EQ(kind, (HitPointKind { HitPointCategory::interactive, "Button", save }));

    auto const note = control("Note");
    EXPECT_EQ(element_role_at_point(a11y, note.x + 5, note.y + 5).category, HitPointCategory::content);

    // A snapshot entry that agrees with the live button in role, name and rectangle, so the probe
    // has nothing to object to.
    ScreenElement const entry { 1, "Button", "Save", save, true, false, std::nullopt };
    auto probe = probe_snapshot_point(a11y, entry);
    EXPECT_EQ(probe.detail, "verified");
    EXPECT_EQ(probe.rect, save);

    // The box asked about is only 20 by 10, inside the button. The probe must answer with the
    // button's whole rectangle, not echo the box.
    auto [element, trace] =
        a11y_bbox_probe(a11y, Rect { save.x + 4, save.y + 4, 20, 10 }, CONTROL_TYPE_BUTTON);
    ASSERT_TRUE(element) << trace.detail;
    EXPECT_EQ(element->bbox, save);
    EXPECT_EQ(trace.resolved_name, "Save");

    auto const password = control("Password");
    // The entry claims a name for the password field. The probe must refuse it and show the live
    // name as empty; the only name quoted in the detail is the one passed in here.
    ScreenElement const secret { 1, "Edit", "hunter2-secret", password, true, false, std::nullopt };
    auto secret_probe = probe_snapshot_point(a11y, secret);
    EXPECT_FALSE(secret_probe.verified);
    EXPECT_EQ(secret_probe.detail, "name mismatch: live \"\" \u2260 snapshot \"hunter2-secret\"");
}

TEST_F(AtspiDesktop, UiTreeReadsStatesButNeverThePassword)
{
    auto nodes = read_ui_tree(desktop(), window());
    ASSERT_TRUE(nodes) << nodes.error().render();
    // The flags gather over all nodes because the order of the tree is not assumed. Finding the
    // plain field's value also shows that values are read at all, so the password's absence means
    // something.
    bool wrap_on = false;
    bool note_value = false;
    for (auto const& node : *nodes) {
        wrap_on = wrap_on || (node.name == "Wrap lines" && node.toggle == "on");
        note_value = note_value || (node.name == "Note" && node.value == "hello world");
        EXPECT_EQ(node.name.find("hunter2"), std::string::npos);
        EXPECT_EQ(node.value.value_or("").find("hunter2"), std::string::npos);
        EXPECT_NE(node.name, "Password");
    }
    EXPECT_TRUE(wrap_on);
    EXPECT_TRUE(note_value);
}

TEST_F(AtspiDesktop, KeepWarmSubscribesToTheWindow)
{
    KeepWarm keepwarm(desktop());
    keepwarm.send(window());
    // The subscription may take effect after send returns, so this polls up to 300 times at 10 ms,
    // about three seconds, and the check below decides the outcome.
    for (int i = 0; i < 300 && keepwarm.held_window() != window(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(keepwarm.held_window(), window());
}

TEST_F(AtspiDesktop, ACancelledOrLateWalkStopsAtItsFirstNode)
{
    auto const facts = windows.facts(window());
    ASSERT_TRUE(facts);
    auto element = a11y.element_of_window(*facts);
    ASSERT_TRUE(element) << element.error().render();

    A11yQuery cancelled;
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    A11yQuery late;
    // A deadline of now has already been reached when the walk first looks at the clock.
    late.deadline = std::chrono::steady_clock::now();
    for (auto const& query : { cancelled, late }) {
        auto found = a11y.find_all(**element, query);
        // An interrupted walk is still a success: it returns what it has, at most the root, with
        // complete set to false. Callers must read that flag to tell it from a full walk.
        ASSERT_TRUE(found) << found.error().render();
        EXPECT_FALSE(found->complete);
        EXPECT_LE(found->nodes.size(), 1u);
    }
    // The same element walked without limits must finish and give more than ten nodes, which shows
    // the early stops above came from the queries and not from a tiny tree.
    auto whole = a11y.find_all(**element, A11yQuery {});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->complete);
    EXPECT_GT(whole->nodes.size(), 10u);
}

TEST_F(AtspiDesktop, AHitTestIsAnsweredAheadOfQueuedWalks)
{
    auto const facts = windows.facts(window());
    ASSERT_TRUE(facts);
    auto element = a11y.element_of_window(*facts);
    ASSERT_TRUE(element);
    std::atomic<int> finished { 0 };
    // Each thread writes only its own slot and the vector never grows, so no lock is needed; the
    // slots are read only after the joins.
    std::vector<int> walk_order(20, 0);
    std::vector<std::thread> walkers;
    for (std::size_t i = 0; i < walk_order.size(); ++i)
        walkers.emplace_back([&, i] {
            (void)a11y.find_all(**element, A11yQuery {});
            walk_order[i] = ++finished;
        });
    // Walks run one after another: once the first has ended, the others wait in line.
    while (finished.load() == 0)
        std::this_thread::sleep_for(1ms);
    auto const save = control("Save");
    auto const kind = hit_test_role_check(a11y, save.x + 5, save.y + 5, 2000ms);
    // Walks and hit test draw from one counter, so the ranks run from 1 to 21. Had the hit test
    // waited for all walks it would get 21 against a highest walk rank of 20 and fail; answered
    // after the second walk, it gets 3 against 21 and passes.
    int const hit_order = ++finished;
    for (auto& walker : walkers)
        walker.join();
    EXPECT_EQ(kind.category, HitPointCategory::interactive);
    EXPECT_LT(hit_order, *std::ranges::max_element(walk_order));
}

TEST(AtspiChanges, ASecondWalkSeesASwitchedPageAndANewPasswordField)
{
    // A window of its own, because change() alters it for good.
    A11yTestWindow window("Korivane a11y changing window");
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;
    A11yDesktop desktop { windows, a11y };
    auto const has = [](std::vector<UiTreeNode> const& nodes, auto&& predicate) {
        return std::ranges::any_of(nodes, predicate);
    };
    auto const named = [](std::string name) {
        // The name is captured by value, since the returned predicate outlives the parameter.
        return [name](UiTreeNode const& n) { return n.name == name; };
    };

    // Both reads go through the same a11y object, so anything it kept from the first would show up
    // as stale nodes in the second.
    auto before = read_ui_tree(desktop, window.window());
    ASSERT_TRUE(before) << before.error().render();
    EXPECT_TRUE(has(*before, named("General settings")));
    EXPECT_FALSE(has(*before, named("Advanced settings")));
    EXPECT_TRUE(has(*before, [](UiTreeNode const& n) { return n.value == "hello world"; }));

    ASSERT_TRUE(window.change());
    auto after = read_ui_tree(desktop, window.window());
    ASSERT_TRUE(after) << after.error().render();
    EXPECT_TRUE(has(*after, named("Advanced settings")));
    EXPECT_FALSE(has(*after, named("General settings")));
    EXPECT_TRUE(has(*after, [](UiTreeNode const& n) { return n.name == "Advanced" && n.selected == true; }));
    // The field that became a password field gives neither its name nor its text any more.
    EXPECT_FALSE(has(*after, named("Note")));
    EXPECT_FALSE(has(*after, [](UiTreeNode const& n) { return n.value == "hello world"; }));
}

TEST(AtspiWidgetFactory, BothProbesFindEveryNotebookTab)
{
    testing::WidgetFactoryDesktop factory;
    WindowId const window = factory.window();
    ASSERT_NE(window, 0u);
    auto& windows = factory.windows;
    auto& a11y = factory.a11y;
    auto const facts = windows.facts(window);
    ASSERT_TRUE(facts);
    auto element = a11y.element_of_window(*facts);
    ASSERT_TRUE(element) << element.error().render();
    auto tree = a11y.find_all(**element, A11yQuery {});
    ASSERT_TRUE(tree) << tree.error().render();

    std::size_t tabs = 0;
    for (auto const& node : tree->nodes) {
        auto const& p = node.properties;
        // Nodes without bounds or a name are passed over, as both are dereferenced below.
        if (p.control_type != "TabItem" || !p.bounds || !p.name)
            continue;
        ++tabs;
        // Right and bottom are inclusive here, hence the added one: left 10 and right 19 make a
        // width of 10.
        Rect const rect { p.bounds->left, p.bounds->top,
                          static_cast<std::uint32_t>(p.bounds->right - p.bounds->left + 1),
                          static_cast<std::uint32_t>(p.bounds->bottom - p.bounds->top + 1) };
        auto const snapshot = probe_snapshot_point(
            a11y, ScreenElement { 1, "TabItem", *p.name, rect, true, false, std::nullopt });
        EXPECT_EQ(snapshot.detail, "verified") << *p.name << " at " << rect.x << "," << rect.y;
        auto [probed, trace] = a11y_bbox_probe(a11y, rect, std::nullopt);
        ASSERT_TRUE(probed) << *p.name << ": " << trace.detail;
        EXPECT_EQ(probed->role, "TabItem");
        EXPECT_EQ(probed->bbox, rect);
    }
    // Without this bound the loop would pass even if no tab had been found.
    EXPECT_GE(tabs, 12u);

    // A node that manages its descendants (the tree view's table) is listed, only not entered.
    EXPECT_TRUE(std::ranges::any_of(tree->nodes,
                                    [](A11yNode const& n) { return n.properties.class_name == "table"; }));

    // The stack switcher's chosen page is a checked radio button.
    auto list = a11y_bulk_walk(A11yDesktop { windows, a11y }, window);
    ASSERT_TRUE(list) << list.error().render();
    auto page = std::ranges::find_if(*list, [](ScreenElement const& e) { return e.name == "Page 1"; });
    ASSERT_NE(page, list->end());
    EXPECT_EQ(page->role, "RadioButton");
    EXPECT_EQ(page->state, "SELECTED");
}

TEST(AtspiWidgetFactory, EnumeratesAThirdPartyGtkWindow)
{
    testing::WidgetFactoryDesktop factory;
    WindowId const window = factory.window();
    ASSERT_NE(window, 0u);
    auto& windows = factory.windows;
    A11yDesktop desktop = factory.desktop();
    auto const facts = windows.facts(window);
    ASSERT_TRUE(facts && facts->frame_rect);

    auto nodes = read_ui_tree(desktop, window);
    ASSERT_TRUE(nodes) << nodes.error().render();
    EXPECT_GT(nodes->size(), 50u);
    for (auto const& node : *nodes)
        EXPECT_TRUE(overlaps(node.rect, *facts->window_rect)) << node.role << " " << node.name;

    auto list = a11y_bulk_walk(desktop, window);
    // A walk of this larger window may end in an "over cap" error, which is accepted; any other
    // error fails. When a list does come back, it must hold something, and interactive roles only.
    ASSERT_TRUE(list || list.error().render().starts_with("over cap")) << list.error().render();
    if (list) {
        EXPECT_FALSE(list->empty());
        for (auto const& element : *list)
            EXPECT_TRUE(is_interactive_type(element.role)) << element.role;
    }
}

} // namespace
} // namespace korivane
