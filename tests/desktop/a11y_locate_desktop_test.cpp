/*
 * Looks controls up by name through the accessibility tree and checks what a11y_locate returns, in
 * two settings. The fixture tests share one window of known controls, started once for the suite,
 * and compare each found rectangle with the one that window reports for itself. The widget factory
 * test has no such report, so it reads the UI tree first and checks each hit against those nodes.
 * Both settings also ask for a name no control has, which must come back as a successful outcome
 * without an element.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "a11y_desktop_support.h"
#include "locator/a11y_locate.h"
#include "locator/ui_tree_read.h"
#include "support/desktop_printers.h"

namespace korivane {
namespace {

using testing::A11yTestWindow;

class A11yLocateDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_window = new A11yTestWindow("Korivane locate window"); }
    static void TearDownTestSuite()
    {
        delete s_window;
        s_window = nullptr;
    }

    Result<A11yLocateOutcome> locate(std::string_view target, std::optional<std::string> role = std::nullopt)
    {
        LocateRequest request;
        request.target_window = s_window->window();
        request.target_role = std::move(role);
        request.a11y_budget_ms = 500;
        return a11y_locate(A11yDesktop { windows, a11y }, request, target);
    }

    static A11yTestWindow* s_window;
    LinuxEnv env;
    // Built from env, so env must stay declared above it: members are initialised in declaration
    // order.
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;
};

A11yTestWindow* A11yLocateDesktop::s_window = nullptr;

TEST_F(A11yLocateDesktop, FindsNamedControlsAtTheirRealRectangles)
{
    // control is the key in the window's own report, which can differ from the text searched for:
    // the check box reads "Wrap lines" but is reported as "Wrap".
    struct Case {
        std::string target;
        std::optional<std::string> role;
        std::string control;
        std::string role_found;
    };
    for (auto const& c : std::vector<Case> {
             { "Save", "button", "Save", "Button" },
             { "OPEN", std::nullopt, "Open", "Button" },
             { "Print", "button", "Print", "Button" }, // labelled "_Print"
             { "Save\u2026", "button", "Save", "Button" },
             { "Wrap lin\u2026", "checkbox", "Wrap", "CheckBox" },
         }) {
        auto outcome = locate(c.target, c.role);
        ASSERT_TRUE(outcome) << outcome.error().render();
        // Two layers to unwrap: the result can hold an error, and a result without one can still
        // hold no element. Both need an ASSERT, since the lines below dereference them.
        ASSERT_TRUE(outcome->element) << c.target << " " << serialize_a11y_trace(outcome->trace);
        EXPECT_EQ(outcome->element->bbox, s_window->controls().at(c.control)) << c.target;
        EXPECT_EQ(outcome->element->role, c.role_found) << c.target;
        EXPECT_EQ(outcome->trace.framework, "Eager");
        EXPECT_TRUE(outcome->trace.candidates.front().selected);
    }
}

TEST_F(A11yLocateDesktop, AMissingNameIsAMiss)
{
    auto outcome = locate("Export to spreadsheet", "button");
    ASSERT_TRUE(outcome) << outcome.error().render();
    EXPECT_FALSE(outcome->element);
    EXPECT_TRUE(outcome->trace.candidates.empty());
    // One root was searched, so the empty candidate list comes from a search that had somewhere to
    // look.
    EXPECT_EQ(outcome->trace.search_roots_count, 1u);
}

TEST(A11yLocateWidgetFactory, FindsControlsOfAThirdPartyGtkWindow)
{
    testing::WidgetFactoryDesktop factory;
    WindowId const window = factory.window();
    ASSERT_NE(window, 0u);
    A11yDesktop desktop = factory.desktop();
    auto const nodes = read_ui_tree(desktop, window);
    ASSERT_TRUE(nodes) << nodes.error().render();

    LocateRequest request;
    request.target_window = window;
    request.a11y_budget_ms = 500;
    struct Case {
        std::string target;
        std::optional<std::string> role;
        std::string name;
    };
    for (auto const& c : std::vector<Case> {
             { "link button", "button", "link button" },
             { "TOGGLEBUTTON", std::nullopt, "togglebutton" },
             { "checkbutt\u2026", "checkbox", "checkbutton" },
             { "Page 2", "radio", "Page 2" },
         }) {
        // The request is reused, so the role is overwritten on every turn; nullopt clears the
        // "button" left by the case before.
        request.target_role = c.role;
        auto outcome = a11y_locate(desktop, request, c.target);
        ASSERT_TRUE(outcome) << outcome.error().render();
        ASSERT_TRUE(outcome->element) << c.target << " " << serialize_a11y_trace(outcome->trace);
        EXPECT_EQ(outcome->element->name, c.name);
        // The rectangle is one the tree reports for a control of that name, inside the window.
        EXPECT_TRUE(std::ranges::any_of(*nodes, [&](UiTreeNode const& node) {
            return node.name == c.name && node.rect == outcome->element->bbox;
        })) << c.target;
    }
    // The loop leaves the role at "radio" from its last case.
    request.target_role = "button";
    auto missing = a11y_locate(desktop, request, "Export to spreadsheet");
    ASSERT_TRUE(missing) << missing.error().render();
    EXPECT_FALSE(missing->element);
}

} // namespace
} // namespace korivane
