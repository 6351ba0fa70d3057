/*
 * Checks the two probes that ask the accessibility tree what lies at a place on the screen, using
 * a small tree built for each test. a11y_bbox_probe starts from a model's box and moves to a
 * nearby control, up to a parent or down to a close button, while probe_snapshot_point checks
 * whether a listed element is still there. Both explain their result in a detail string, and the
 * tests compare that text exactly. A last test covers the table of control type names and numbers.
 */
#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/control_types.h"
#include "locator/point_probes.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::bounds;

// Used as an expected type over a Button, to provoke a role mismatch.
constexpr std::uint32_t CHECK_BOX = 50002;

TEST(BboxProbe, ClimbsFromALabelToItsButton)
{
    A11yFixture f;
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    auto button = f.add(pane, "Button", "Save", bounds(100, 100, 80, 30));
    f.add(button, "Text", "Save", bounds(110, 105, 60, 20));
    // The climb has to end at the same button whether or not the caller names the type it expects.
    for (auto expected :
         { std::optional<std::uint32_t> {}, std::optional<std::uint32_t> { CONTROL_TYPE_BUTTON } }) {
        auto [element, trace] = a11y_bbox_probe(f.a11y(), Rect { 110, 105, 60, 20 }, expected);
        ASSERT_TRUE(element);
        EXPECT_EQ(*element, (LocatedElement { Rect { 100, 100, 80, 30 }, "Save", "Button", 1.0f }));
        EXPECT_EQ(trace, (BboxProbeTrace { true, "Button", "Save", true, "accepted" }));
    }
}

TEST(BboxProbe, TabWithCloseButtonDescendsAndWithoutIsAComposite)
{
    A11yFixture f;
    auto tabs = f.add(f.frame, "Tab", "", bounds(0, 0, 600, 30));
    auto with_close = f.add(tabs, "TabItem", "Document 1", bounds(0, 0, 150, 30));
    f.add(with_close, "Button", "Pin", bounds(100, 5, 20, 20));
    f.add(with_close, "Button", "Close tab", bounds(125, 5, 20, 20));
    f.add(tabs, "TabItem", "Document 2", bounds(150, 0, 150, 30));

    // The box covers x 10 to 50, on the tab but clear of both of its buttons. The probe has to go
    // down to a child, and it takes "Close tab" although "Pin" comes first.
    auto [closed, close_trace] = a11y_bbox_probe(f.a11y(), Rect { 10, 5, 40, 20 }, CONTROL_TYPE_BUTTON);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->bbox, (Rect { 125, 5, 20, 20 }));
    EXPECT_EQ(close_trace.detail, "accepted (descended item \u2192 close Button)");
    EXPECT_EQ(close_trace.resolved_role, "Button");
    EXPECT_EQ(close_trace.resolved_name, "Close tab");

    // The second tab has no button inside, so the item itself stands in for the button that was
    // asked for.
    auto [composite, composite_trace] =
        a11y_bbox_probe(f.a11y(), Rect { 160, 5, 40, 20 }, CONTROL_TYPE_BUTTON);
    ASSERT_TRUE(composite);
    EXPECT_EQ(composite->role, "TabItem");
    EXPECT_EQ(composite_trace.detail, "accepted (composite TabItem as the button-role target)");
}

TEST(BboxProbe, RefusalsCarryTheirDetail)
{
    A11yFixture f;
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    // One pixel wider than the next button, to sit on either side of the size limit. For a box of
    // 10 by 10 the limit is 20 x 100 = 2000: 51 x 40 = 2040 is refused, 50 x 40 = 2000 is
    // accepted.
    f.add(pane, "Button", "Big", bounds(0, 0, 51, 40));
    f.add(pane, "Button", "Fits", bounds(100, 0, 50, 40));
    auto toolbar = f.add(f.frame, "ToolBar", "", bounds(0, 700, 1000, 100));
    // This pane lies between the text and the toolbar. The climb from the text stops here, so the
    // toolbar is not reported.
    auto inner = f.add(toolbar, "Pane", "", bounds(0, 700, 1000, 100));
    f.add(inner, "Text", "status", bounds(10, 710, 100, 20));

    struct Case {
        std::string what;
        Rect box;
        std::optional<std::uint32_t> expected;
        bool accepted;
        std::string detail;
    };
    for (auto const& c : std::vector<Case> {
             { "control more than 20 boxes",
               { 20, 15, 10, 10 },
               std::nullopt,
               false,
               "rect too large (51\u00d740 vs bbox 10\u00d710)" },
             { "control exactly 20 boxes", { 120, 15, 10, 10 }, std::nullopt, true, "accepted" },
             { "role mismatch",
               { 120, 15, 10, 10 },
               CHECK_BOX,
               false,
               "role mismatch: Button \u2260 CheckBox" },
             { "pane stops the climb",
               { 20, 715, 10, 10 },
               std::nullopt,
               false,
               "no interactive control under bbox" },
             { "nothing there", { 5000, 5000, 10, 10 }, std::nullopt, false, "element_from_point failed" },
             { "zero width box probes its left edge",
               { 110, 15, 0, 10 },
               std::nullopt,
               false,
               "rect too large (50\u00d740 vs bbox 0\u00d710)" },
         }) {
        auto [element, trace] = a11y_bbox_probe(f.a11y(), c.box, c.expected);
        EXPECT_EQ(element.has_value(), c.accepted) << c.what;
        EXPECT_EQ(trace.detail, c.detail) << c.what;
        // Holds for the refusals too, even where no element is found at the point: attempted says
        // that the probe ran, not that it found something.
        EXPECT_TRUE(trace.attempted);
    }
}

TEST(SnapshotProbe, VerifiesRoleFamilyAndNameContainment)
{
    A11yFixture f;
    auto pane = f.add(f.frame, "Pane", "", bounds(0, 0, 1000, 800));
    f.add(pane, "MenuItem", "Save", bounds(0, 0, 100, 20));
    f.add(pane, "Button", "Print\u2026", bounds(0, 30, 100, 20));
    f.add(pane, "Button", "", bounds(0, 60, 100, 20));
    f.add(pane, "CheckBox", "Bold", bounds(0, 90, 100, 20));
    // The quotes in the name check that the detail escapes them, so the end of each quoted name
    // stays clear.
    f.add(pane, "Button", "Open \"recent\" (Ctrl+O)", bounds(0, 120, 100, 20));
    f.add(pane, "Text", "just text", bounds(0, 150, 100, 20));
    auto password = FakeA11y::control("Edit", "Password", bounds(0, 180, 100, 20));
    // The name is the same as in the snapshot entry, so only this flag can cause the mismatch. The
    // probe reports an empty live name instead of reading it.
    password.password = true;
    f.a11y().add_child(pane, password);

    struct Case {
        std::string what;
        ScreenElement entry;
        std::string detail;
    };
    // Filled by position, so the values have to follow the field order of ScreenElement.
    auto entry = [](std::string role, std::string name, Rect rect) {
        return ScreenElement { 1, std::move(role), std::move(name), rect, true, false, std::nullopt };
    };
    // A MenuItem passes for a Button because both belong to one family; a CheckBox does not. The
    // live name may contain the listed one, but since an empty string is contained in everything,
    // empty names are refused outright.
    for (auto const& c : std::vector<Case> {
             { "button family", entry("Button", "Save", { 0, 0, 100, 20 }), "verified" },
             { "live contains entry", entry("Button", "Print", { 0, 30, 100, 20 }), "verified" },
             { "empty names never verify", entry("Button", "", { 0, 60, 100, 20 }),
               "name mismatch: live \"\" \u2260 snapshot \"\"" },
             { "role mismatch", entry("Button", "Bold", { 0, 90, 100, 20 }),
               "role mismatch: live CheckBox \u2260 snapshot Button" },
             { "names quoted with escapes", entry("Button", "Close", { 0, 120, 100, 20 }),
               "name mismatch: live \"Open \\\"recent\\\" (Ctrl+O)\" \u2260 snapshot \"Close\"" },
             { "control gone", entry("Button", "Save", { 0, 150, 100, 20 }),
               "no interactive control at snapshot point" },
             { "password name is never read", entry("Edit", "Password", { 0, 180, 100, 20 }),
               "name mismatch: live \"\" \u2260 snapshot \"Password\"" },
         }) {
        auto result = probe_snapshot_point(f.a11y(), c.entry);
        EXPECT_EQ(result.detail, c.detail) << c.what;
        // The expected flag is derived from the detail, so a row cannot claim one and expect the
        // other.
        EXPECT_EQ(result.verified, c.detail == "verified") << c.what;
    }
    // The lower-case name shows that case is ignored. A verified result also carries the control's
    // rectangle.
    auto verified = probe_snapshot_point(f.a11y(), entry("Button", "save", { 0, 0, 100, 20 }));
    EXPECT_EQ(verified.rect, (Rect { 0, 0, 100, 20 }));
}

TEST(ControlTypes, NamesAndNumbersRoundTrip)
{
    EXPECT_EQ(control_type_name(50000), "Button");
    EXPECT_EQ(control_type_id("SplitButton"), 50031u);
    EXPECT_EQ(control_type_id("DataItem"), 50029u);
    // A number outside the table gives an empty optional, not a placeholder name.
    EXPECT_FALSE(control_type_name(1));
}

} // namespace
} // namespace korivane
