/*
 * Follows a spreadsheet cell reference from typed text to a screen rectangle, first through the
 * parser alone and then through the whole adapter. The fixture builds a fake desktop window and an
 * accessibility tree with one large grid, and locate() runs a fresh adapter over those shared
 * fakes. Tests then change single nodes in place and locate again, so the steps inside a test
 * build on one another and their order matters. Expected misses are compared by their full detail
 * text, which makes that wording part of the contract. The last test covers the state block that
 * explains cell references for a spreadsheet window.
 */
#include <gtest/gtest.h>

#include "locator/adapters/app_state_block.h"
#include "locator/adapters/excel_adapter.h"
#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_client_origins.h"
#include "platform/fake/fake_office.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

constexpr WindowId CALC_WINDOW = 0x60;

TEST(ParseCellRef, ReadsA1ReferencesWithinTheSheet)
{
    struct Case {
        char const* text;
        std::optional<CellRef> expected;
    };
    // The limits are the last valid cell and its neighbours. XFD is 24*676 + 6*26 + 4 = 16384, so
    // XFE is one column too far, and ZZZ fails on its value although it has three letters. Outer
    // spaces and leading zeros are accepted, an inner space is not. CellRef holds the row first,
    // then the column, both counted from 1.
    Case const cases[] = {
        { "B5", CellRef { 5, 2 } },
        { "  b5 ", CellRef { 5, 2 } },
        { "XFD1048576", CellRef { 1048576, 16384 } },
        { "A007", CellRef { 7, 1 } },
        { "XFE1", std::nullopt },
        { "A0", std::nullopt },
        { "A1048577", std::nullopt },
        { "AAAA1", std::nullopt },
        { "B 5", std::nullopt },
        { "ZZZ1", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_cell_ref(c.text), c.expected) << c.text;
}

// A Calc window whose sheet reports 30 rows and 20 columns of cells 80×20 from (200, 300).
class CalcFixture : public ::testing::Test {
protected:
    CalcFixture()
    {
        auto facts = testing::app_window(CALC_WINDOW, 31, "Untitled 1 - LibreOffice Calc");
        facts.class_name = "libreoffice-calc";
        desktop.add_window(facts);
        root = a11y.add_window(CALC_WINDOW, FakeA11y::control("Frame", "Untitled 1", { 0, 0, 1999, 999 }));
        auto const pane = a11y.add_child(root, FakeA11y::control("Panel", "", { 0, 100, 1999, 999 }));
        grid = a11y.add_child(pane, table(30, 20, { 180, 280, 1999, 999 }));
        // Bounds name the last pixel inside the cell, not the one after it, so a cell 80 wide
        // starting at 200 ends at 279. Rows and columns count from 0 here, while parsed references
        // count from 1.
        for (int row = 0; row < 30; ++row)
            for (int column = 0; column < 20; ++column)
                a11y.add_cell(grid, row, column,
                              FakeA11y::control(
                                  "TableCell", cell_name(row, column),
                                  { 200 + column * 80, 300 + row * 20, 279 + column * 80, 319 + row * 20 }));
    }

    static A11yProperties table(int rows, int columns, A11yBounds bounds)
    {
        auto p = FakeA11y::control("Table", "Sheet Sheet1", bounds);
        p.grid = A11yGridSize { rows, columns };
        return p;
    }
    // One letter is enough for the 20 columns of the fixture, A to T. A grid wider than 26 columns
    // would need a different naming scheme.
    static std::string cell_name(int row, int column)
    {
        return std::string(1, char('A' + column)) + std::to_string(row + 1);
    }
    AdapterPorts ports() { return { desktop.windows_port, a11y, office, origins }; }
    Result<AdapterHit> locate(std::string target)
    {
        return ExcelAdapter {}.locate(ports(), CALC_WINDOW, { std::move(target), {}, "button", {} });
    }
    // Looks up the cell's node through the grid's map and returns a reference into the tree, so an
    // assignment to it is seen by the next locate(). The indexes count from 0: cell(1, 1) is B2.
    A11yProperties& cell(int row, int column)
    {
        return a11y.node(a11y.node(grid).cells.at({ row, column })).properties;
    }

    FakeDesktop desktop;
    FakeA11y a11y;
    FakeOfficeAutomation office;
    // Built from desktop, which must therefore stay declared above it, because members are
    // initialised in declaration order.
    FakeClientOrigins origins { desktop };
    std::size_t root = 0;
    std::size_t grid = 0;
};

TEST_F(CalcFixture, ACellReferenceResolvesToTheCellsRectangle)
{
    EXPECT_TRUE(ExcelAdapter {}.applies(ports(), CALC_WINDOW, { "B5", {}, "button", {} }));
    EXPECT_FALSE(ExcelAdapter {}.applies(ports(), CALC_WINDOW, { "Sum", {}, "button", {} }));
    auto const hit = locate("B5");
    ASSERT_TRUE(hit->match);
    // B5 is row 4, column 1 counted from 0: x = 200 + 80 = 280 and y = 300 + 4 * 20 = 380.
    EXPECT_EQ(hit->match->rect, (Rect { 280, 380, 80, 20 }));
    EXPECT_EQ(hit->match->label, "B5");
    EXPECT_EQ(hit->match->method, "ExcelCell");
    EXPECT_EQ(hit->detail, "B5 → GridPattern.GetItem(5,2)");
}

TEST_F(CalcFixture, CellsBeyondTheLiveGridOrWithoutAreaMiss)
{
    // T is column 20, the last one the grid reports, so T5 and U5 test both sides of the column
    // limit.
    EXPECT_TRUE(locate("T5")->match);
    EXPECT_EQ(locate("U5")->detail, "U5 (row 5, col 21) outside the live grid 30×20 — likely scrolled out");
    EXPECT_EQ(locate("A31")->detail, "A31 (row 31, col 1) outside the live grid 30×20 — likely scrolled out");
    // A cell scrolled away reports no area.
    cell(1, 1).bounds = A11yBounds { 0, 0, -1, -1 };
    // Width is right - left + 1, so a right edge of -1 with a left edge of 0 gives 0.
    EXPECT_EQ(locate("B2")->detail, "B2 rect off-screen/empty (0,0 0×0) — scroll into view");
    // This rectangle has a real area, -29901 + 30000 + 1 = 100 pixels wide, and misses purely
    // because of its position.
    cell(1, 1).bounds = A11yBounds { -30000, 0, -29901, 19 };
    EXPECT_EQ(locate("B2")->detail, "B2 rect off-screen/empty (-30000,0 100×20) — scroll into view");
    // Right edge equal to left: one pixel wide, accepted.
    cell(1, 1).bounds = A11yBounds { 10, 10, 10, 29 };
    EXPECT_EQ(locate("B2")->match->rect, (Rect { 10, 10, 1, 20 }));
}

TEST_F(CalcFixture, TheLargestGridWinsAndNoGridIsAMiss)
{
    // Both grids have an A1 cell, and the label tells which grid was used. With 600 cells against
    // 25 the fixture's grid wins, until its size is set to 0 by 0.
    auto const small = a11y.add_child(root, table(5, 5, { 0, 0, 99, 99 }));
    a11y.add_cell(small, 0, 0, FakeA11y::control("TableCell", "small", { 0, 0, 9, 9 }));
    EXPECT_EQ(locate("A1")->match->label, "A1");
    a11y.node(grid).properties.grid = A11yGridSize { 0, 0 };
    EXPECT_EQ(locate("A1")->match->label, "small");
    // The fixture's grid is still 0 by 0 at this point, so this also shows that an empty grid does
    // not count as a surface.
    a11y.node(small).properties.grid.reset();
    EXPECT_EQ(locate("A1")->detail, "no GridPattern surface found in the Excel window");
    a11y.fail_element_of_window = true;
    // Failing to obtain the window's root element is an error, unlike the misses above, which are
    // successful results without a match.
    EXPECT_EQ(locate("A1").error().message().substr(0, 20), "element_from_handle:");
}

TEST_F(CalcFixture, StateBlockGivesTheCellNoteNamedForTheProgram)
{
    auto const calc = app_state_block(ports(), CALC_WINDOW).value();
    EXPECT_TRUE(calc.starts_with("\n[App: LibreOffice Calc]\nTo point at a spreadsheet CELL"));
    EXPECT_NE(calc.find("Menus, toolbar buttons and dialog controls are unchanged — keep targeting"),
              std::string::npos);

    auto excel = testing::app_window(0x61, 32, "Book1 - Excel");
    excel.class_name = "XLMAIN";
    desktop.add_window(excel);
    auto const text = app_state_block(ports(), WindowId { 0x61 }).value();
    // Pins the exact byte length of the note, so a change in its middle that alters the length is
    // noticed although just the two ends are compared.
    EXPECT_EQ(text.size(), 602u);
    EXPECT_TRUE(text.starts_with("\n[App: Microsoft Excel]\n"));
    EXPECT_TRUE(text.ends_with("Cell references are ONLY for grid cells."));
    EXPECT_FALSE(app_state_block(ports(), std::nullopt));
    desktop.add_window(testing::app_window(0x62, 33, "Terminal"));
    EXPECT_FALSE(app_state_block(ports(), WindowId { 0x62 }));
}

} // namespace
} // namespace korivane
