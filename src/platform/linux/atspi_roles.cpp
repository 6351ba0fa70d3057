/*
 * Two stateless lookups on an AT-SPI role: a many-to-one table that yields a control-type name,
 * and a separate test for password fields. The table loses detail, so code that must tell a secret
 * field from an ordinary one has to ask with the role, not with the name.
 */
#include "platform/linux/atspi_roles.h"

namespace korivane {

// The returned views point at string literals, so they stay valid for the life of the program.
std::string_view control_type_for_role(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return "Button";
    case ATSPI_ROLE_PAGE_TAB:
        return "TabItem";
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return "Tab";
    case ATSPI_ROLE_LIST_ITEM:
        return "ListItem";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return "MenuItem";
    case ATSPI_ROLE_LINK:
        return "Hyperlink";
    // Password fields share "Edit" with plain entries, so a search by control type finds both.
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
        return "Edit";
    case ATSPI_ROLE_COMBO_BOX:
        return "ComboBox";
    case ATSPI_ROLE_CHECK_BOX:
        return "CheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
        return "RadioButton";
    case ATSPI_ROLE_SLIDER:
        return "Slider";
    case ATSPI_ROLE_SPIN_BUTTON:
        return "Spinner";
    case ATSPI_ROLE_TREE_ITEM:
        return "TreeItem";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING:
        return "Text";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
        return "Document";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return "Window";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
        return "Pane";
    case ATSPI_ROLE_MENU:
        return "Menu";
    case ATSPI_ROLE_MENU_BAR:
        return "MenuBar";
    case ATSPI_ROLE_TOOL_BAR:
        return "ToolBar";
    case ATSPI_ROLE_STATUS_BAR:
        return "StatusBar";
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
        return "Table";
    case ATSPI_ROLE_TABLE_CELL:
        return "DataItem";
    case ATSPI_ROLE_SCROLL_BAR:
        return "ScrollBar";
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
        return "Header";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return "Image";
    // Also takes role values that no case lists, so the result is never an empty name.
    default:
        return "Custom";
    }
}

// Tests a single role; another role that holds secrets would have to be added here, since its
// control type alone would not mark it.
bool is_password_role(AtspiRole role)
{
    return role == ATSPI_ROLE_PASSWORD_TEXT;
}

} // namespace korivane
