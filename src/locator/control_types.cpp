/*
 * Translates between control-type numbers and names in both directions. Both lookups scan one
 * constant table, so the two directions cannot drift apart.
 */
#include "locator/control_types.h"

#include <array>
#include <utility>

namespace korivane {

namespace {

// The declared size must equal the number of entries: a larger one would add pairs of 0 and an
// empty name, which the lookups would then match.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 41> CONTROL_TYPES { {
    { 50000, "Button" },      { 50001, "Calendar" },    { 50002, "CheckBox" },  { 50003, "ComboBox" },
    { 50004, "Edit" },        { 50005, "Hyperlink" },   { 50006, "Image" },     { 50007, "ListItem" },
    { 50008, "List" },        { 50009, "Menu" },        { 50010, "MenuBar" },   { 50011, "MenuItem" },
    { 50012, "ProgressBar" }, { 50013, "RadioButton" }, { 50014, "ScrollBar" }, { 50015, "Slider" },
    { 50016, "Spinner" },     { 50017, "StatusBar" },   { 50018, "Tab" },       { 50019, "TabItem" },
    { 50020, "Text" },        { 50021, "ToolBar" },     { 50022, "ToolTip" },   { 50023, "Tree" },
    { 50024, "TreeItem" },    { 50025, "Custom" },      { 50026, "Group" },     { 50027, "Thumb" },
    { 50028, "DataGrid" },    { 50029, "DataItem" },    { 50030, "Document" },  { 50031, "SplitButton" },
    { 50032, "Window" },      { 50033, "Pane" },        { 50034, "Header" },    { 50035, "HeaderItem" },
    { 50036, "Table" },       { 50037, "TitleBar" },    { 50038, "Separator" }, { 50039, "SemanticZoom" },
    { 50040, "AppBar" },
} };

} // namespace

// The returned view points at a string literal, so it stays valid for the whole run.
std::optional<std::string_view> control_type_name(std::uint32_t control_type_id)
{
    for (auto const& [id, name] : CONTROL_TYPES)
        if (id == control_type_id)
            return name;
    return std::nullopt;
}

// The match is exact and case-sensitive: "TabItem" gives 50019, "tabitem" gives none.
std::optional<std::uint32_t> control_type_id(std::string_view control_type_name)
{
    for (auto const& [id, name] : CONTROL_TYPES)
        if (name == control_type_name)
            return id;
    return std::nullopt;
}

} // namespace korivane
