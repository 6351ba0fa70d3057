/*
 * Pins the table that translates AT-SPI roles into the control type names the locator works with,
 * along with the separate test for password fields.
 */
#include <gtest/gtest.h>

#include "platform/linux/atspi_roles.h"

namespace korivane {
namespace {

TEST(AtspiRoles, RolesMapOntoTheLocatorsControlTypes)
{
    struct Case {
        AtspiRole role;
        std::string_view type;
    };
    // Several roles may share one type, so the mapping cannot be turned round. The tab pair is
    // easy to swap: a single page tab is "TabItem", and the list holding the tabs is "Tab".
    for (auto const& c : std::vector<Case> {
             { ATSPI_ROLE_PUSH_BUTTON, "Button" },
             { ATSPI_ROLE_TOGGLE_BUTTON, "Button" },
             { ATSPI_ROLE_PAGE_TAB, "TabItem" },
             { ATSPI_ROLE_PAGE_TAB_LIST, "Tab" },
             { ATSPI_ROLE_RADIO_MENU_ITEM, "MenuItem" },
             { ATSPI_ROLE_CHECK_MENU_ITEM, "MenuItem" },
             { ATSPI_ROLE_LINK, "Hyperlink" },
             { ATSPI_ROLE_ENTRY, "Edit" },
             { ATSPI_ROLE_PASSWORD_TEXT, "Edit" },
             { ATSPI_ROLE_SPIN_BUTTON, "Spinner" },
             { ATSPI_ROLE_LABEL, "Text" },
             { ATSPI_ROLE_DOCUMENT_WEB, "Document" },
             { ATSPI_ROLE_DIALOG, "Window" },
             { ATSPI_ROLE_FILLER, "Pane" },
             { ATSPI_ROLE_TABLE_CELL, "DataItem" },
             { ATSPI_ROLE_TABLE_COLUMN_HEADER, "Header" },
             { ATSPI_ROLE_SCROLL_BAR, "ScrollBar" },
             { ATSPI_ROLE_STATUS_BAR, "StatusBar" },
             { ATSPI_ROLE_CANVAS, "Custom" },
         })
        EXPECT_EQ(control_type_for_role(c.role), c.type) << c.role;
    // Both roles map to "Edit", so the control type cannot reveal a password field and the role
    // itself has to be asked.
    EXPECT_TRUE(is_password_role(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_FALSE(is_password_role(ATSPI_ROLE_ENTRY));
}

} // namespace
} // namespace korivane
