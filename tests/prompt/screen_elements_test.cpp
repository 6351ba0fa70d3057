#include <gtest/gtest.h>

#include "prompt/screen_elements.h"

namespace korivane {
namespace {

constexpr std::string_view LEGEND =
    "\n[Screen Elements] \u2014 interactive elements detected on the current screen.\n"
    "If your target is one of these, set target_element_id to its id (and still fill target_text).\n"
    "A row ending in | DISABLED is greyed out and CANNOT be clicked \u2014 see rule 7.\n";
constexpr std::string_view STATE_LEGEND =
    "| ON or | OFF is a switch or check box's current state, | SELECTED the "
    "current choice, | value=\"...\" a box's current value.\n";
constexpr std::string_view POPUP_LEGEND =
    "| POPUP marks an element of the open menu, list or dialog in front of the window.\n";
constexpr std::string_view HEADER = "id | role | name | center x,y (0-1000)\n";

Rect const FRAME { 100, 200, 1000, 500 };

ScreenElement element(std::uint32_t id, std::string role, std::string name, Rect rect)
{
    ScreenElement e;
    e.id = id;
    e.role = std::move(role);
    e.name = std::move(name);
    e.rect = rect;
    return e;
}

std::string repeat(std::string const& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(ScreenElementsBlock, FixedTextsHaveTheirKnownSizes)
{
    EXPECT_EQ(LEGEND.size(), 249u);
    EXPECT_EQ(STATE_LEGEND.size(), 124u);
    EXPECT_EQ(POPUP_LEGEND.size(), 82u);
    EXPECT_EQ(HEADER.size(), 39u);
}

TEST(ScreenElementsBlock, EmptyListOrFrameWithoutAreaGivesNothing)
{
    std::vector<ScreenElement> const one { element(1, "Button", "OK", { 110, 220, 80, 24 }) };
    EXPECT_EQ(screen_elements_block({}, FRAME, true), "");
    EXPECT_EQ(screen_elements_block(one, { 0, 0, 0, 500 }, true), "");
    EXPECT_EQ(screen_elements_block(one, { 0, 0, 1000, 0 }, true), "");
}

TEST(ScreenElementsBlock, LegendsFollowTheSwitchAndThePopups)
{
    auto plain = element(12, "Button", "Save", { 110, 220, 80, 24 });
    auto with_state = element(13, "CheckBox", "Bold", { 110, 220, 80, 24 });
    with_state.state = "ON";
    auto in_popup = element(14, "MenuItem", "Open", { 110, 220, 80, 24 });
    in_popup.popup = true;

    std::string const legend(LEGEND), states(STATE_LEGEND), popups(POPUP_LEGEND), header(HEADER);
    struct Case {
        std::string name;
        std::vector<ScreenElement> elements;
        bool list_states;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { "the example row", { plain }, false, legend + header + "12 | Button | \"Save\" | 50,64\n" },
             { "states listed",
               { plain, with_state },
               true,
               legend + states + header +
                   "12 | Button | \"Save\" | 50,64\n13 | CheckBox | \"Bold\" | 50,64 | ON\n" },
             { "states not listed",
               { with_state },
               false,
               legend + header + "13 | CheckBox | \"Bold\" | 50,64\n" },
             { "a popup anywhere",
               { plain, in_popup },
               false,
               legend + popups + header +
                   "12 | Button | \"Save\" | 50,64\n14 | MenuItem | \"Open\" | 50,64 | POPUP\n" },
         })
        EXPECT_EQ(screen_elements_block(c.elements, FRAME, c.list_states), c.expected) << c.name;
}

TEST(ScreenElementsBlock, RowsCarryNameCentreAndMarks)
{
    auto disabled_popup = element(3, "ToggleButton", "Wrap \"text\" | now", { 110, 220, 80, 24 });
    disabled_popup.enabled = false;
    disabled_popup.popup = true;
    disabled_popup.state = "ON | SELECTED";

    struct Case {
        std::string name;
        ScreenElement element;
        std::string row;
    };
    for (auto const& c : std::vector<Case> {
             { "marks in order, nothing escaped", disabled_popup,
               "3 | ToggleButton | \"Wrap \"text\" | now\" | 50,64 | DISABLED | POPUP | ON | SELECTED\n" },
             { "name of 60 characters whole", element(1, "Text", repeat("a", 60), { 100, 200, 0, 0 }),
               "1 | Text | \"" + repeat("a", 60) + "\" | 0,0\n" },
             { "name of 61 characters cut", element(1, "Text", repeat("b", 61), { 100, 200, 0, 0 }),
               "1 | Text | \"" + repeat("b", 60) + "\u2026\" | 0,0\n" },
             { "multi-byte name cut between characters",
               element(1, "Text", repeat("\u4F60", 70), { 100, 200, 0, 0 }),
               "1 | Text | \"" + repeat("\u4F60", 60) + "\u2026\" | 0,0\n" },
             { "left of and above the frame", element(1, "Pane", "P", { -5000, -9000, 10, 10 }),
               "1 | Pane | \"P\" | 0,0\n" },
             { "right of and below the frame", element(1, "Pane", "P", { 5000, 9000, 10, 10 }),
               "1 | Pane | \"P\" | 1000,1000\n" },
             // 2.5 across the grid: halves go away from zero.
             { "halves rounded away from zero", element(1, "Pane", "P", { 102, 201, 1, 1 }),
               "1 | Pane | \"P\" | 3,3\n" },
             { "extreme coordinates do not wrap",
               element(1, "Pane", "P", { INT32_MAX, INT32_MIN, UINT32_MAX, 0 }),
               "1 | Pane | \"P\" | 1000,0\n" },
         }) {
        std::vector<ScreenElement> const elements { c.element };
        auto const block = screen_elements_block(elements, FRAME, true);
        auto const rows_start = block.find(HEADER);
        ASSERT_NE(rows_start, std::string::npos) << c.name;
        EXPECT_EQ(block.substr(rows_start + HEADER.size()), c.row) << c.name;
    }
}

} // namespace
} // namespace korivane
