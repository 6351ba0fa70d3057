/*
 * Checks which elements read_ui_tree keeps from a window, in what order, and how it cuts and
 * limits them. The tests hang controls below f.frame in the fake tree, read the target window once
 * and compare the flat list that comes back. Elements that do not qualify are left out without an
 * error, while a missing target or a refused window makes the whole read fail.
 */
#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/ui_tree_read.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::bounds;

TEST(UiTreeRead, KeepsNamedOrStatefulElementsInReadOrder)
{
    A11yFixture f;
    // The pane has no name and is not in the result, yet its children are: leaving out an element
    // does not leave out what is below it.
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    f.add(pane, "Text", "A label", bounds(10, 10, 100, 20));
    f.add(pane, "Group", "", bounds(10, 40, 100, 100));
    auto check = FakeA11y::control("CheckBox", "", bounds(10, 150, 20, 20));
    check.toggle = A11yToggle::on;
    f.a11y().add_child(pane, check);
    auto leaf = FakeA11y::control("TreeItem", "Leaf", bounds(10, 180, 100, 20));
    leaf.expand = A11yExpand::leaf;
    f.a11y().add_child(pane, leaf);
    // Being expanded does not keep an unnamed element, unlike a toggle state or being selected.
    auto expanded_only = FakeA11y::control("TreeItem", "", bounds(10, 210, 100, 20));
    expanded_only.expand = A11yExpand::expanded;
    f.a11y().add_child(pane, expanded_only);
    auto combo = FakeA11y::control("ComboBox", "Size", bounds(10, 240, 100, 20));
    // A value of blanks only is reported as no value at all.
    combo.value = "    ";
    f.a11y().add_child(pane, combo);
    // Three units wide is too thin, while the 4 by 4 button below is kept.
    f.add(pane, "Button", "Thin", bounds(10, 270, 3, 20));
    f.add(pane, "Button", "Tiny", bounds(10, 300, 4, 4));
    f.add(pane, "Button", "Twice", bounds(10, 310, 50, 20));
    // Same role, name and bounds as the one before, so only one node comes out.
    f.add(pane, "Button", "Twice", bounds(10, 310, 50, 20));
    auto selected = FakeA11y::control("ListItem", "", bounds(10, 340, 50, 20));
    selected.selected = true;
    selected.enabled = false;
    f.a11y().add_child(pane, selected);
    auto entry = FakeA11y::control("Edit", "Name", bounds(10, 370, 200, 20));
    entry.value = std::string(130, 'v');
    f.a11y().add_child(pane, entry);
    // Starts at x = 1000, just where the 1000 wide pane ends, and is left out.
    f.add(pane, "Button", "Outside", bounds(1000, 10, 50, 20));
    // The element is missing from the expected names altogether, and the last loop also checks
    // that its value did not end up in another node.
    auto password = FakeA11y::control("Edit", "Password", bounds(10, 400, 200, 20));
    password.password = true;
    password.value = "hunter2";
    f.a11y().add_child(pane, password);

    auto nodes = read_ui_tree(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(nodes) << nodes.error().render();
    std::vector<std::string> names;
    for (auto const& node : *nodes)
        names.push_back(node.role + ":" + node.name);
    EXPECT_EQ(names,
              (std::vector<std::string> { "Text:A label", "CheckBox:", "TreeItem:Leaf", "ComboBox:Size",
                                          "Button:Tiny", "Button:Twice", "ListItem:", "Edit:Name" }));
    EXPECT_EQ((*nodes)[1].toggle, "on");
    EXPECT_FALSE((*nodes)[2].expanded);
    EXPECT_FALSE((*nodes)[3].value);
    EXPECT_EQ((*nodes)[6].selected, true);
    EXPECT_FALSE((*nodes)[6].enabled);
    EXPECT_EQ((*nodes)[7].value, std::string(120, 'v'));
    for (auto const& node : *nodes)
        EXPECT_NE(node.value.value_or(""), "hunter2");
}

TEST(UiTreeRead, NamesCutAt120CharactersButKeyedInFull)
{
    A11yFixture f;
    // Both names are 121 characters long and differ only in the last one. Two nodes come back with
    // equal names, so duplicates are told apart before the cut to 120.
    std::string const stem(120, 'n');
    f.add(f.frame, "Button", stem + "a", bounds(10, 10, 50, 20));
    f.add(f.frame, "Button", stem + "b", bounds(10, 10, 50, 20));
    auto nodes = read_ui_tree(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0].name, stem);
    EXPECT_EQ((*nodes)[1].name, stem);
}

TEST(UiTreeRead, CapsAtFiveThousandNodes)
{
    A11yFixture f;
    // Lays the elements on a grid with steps of 10, so that none is dropped as a duplicate: number
    // 5002 sits at x = 20, y = 500. Only the cap can then bring 5003 down to 5000.
    for (int i = 0; i < 5003; ++i)
        f.add(f.frame, "Text", "t" + std::to_string(i), bounds(i % 100 * 10, i / 100 * 10, 8, 8));
    auto nodes = read_ui_tree(f.desktop(), A11yFixture::TARGET);
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->size(), 5000u);
}

TEST(UiTreeRead, ErrorTexts)
{
    A11yFixture f;
    EXPECT_EQ(read_ui_tree(f.desktop(), 0).error().render(), "no target window");
    f.a11y().node(f.frame).properties.class_name = "XLMAIN";
    // The refusal must come from the class name alone, even when the window has no bounds to
    // offer.
    f.platform.fake_desktop().find_window(A11yFixture::TARGET)->facts.window_rect.reset();
    f.platform.fake_desktop().find_window(A11yFixture::TARGET)->facts.frame_rect.reset();
    EXPECT_EQ(read_ui_tree(f.desktop(), A11yFixture::TARGET).error().render(),
              "Excel's main window: a bulk query would detonate");
}

TEST(UiTreeRead, CutValueText)
{
    EXPECT_EQ(cut_value_text("  spaced  "), "spaced");
    // The cut drops the end: of 60 x and 70 y, the last ten y go.
    EXPECT_EQ(cut_value_text(std::string(60, 'x') + std::string(70, 'y')),
              std::string(60, 'x') + std::string(60, 'y'));
}

} // namespace
} // namespace korivane
