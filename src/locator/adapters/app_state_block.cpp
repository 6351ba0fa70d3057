/*
 * Chooses the application note for a prompt from the window's class and, where that does not
 * settle it, from its executable's stem. Spreadsheets get a fixed text, because the note only
 * explains how to name a cell, while Word and Blender have functions of their own that build a
 * block from live state. Blender is the last branch and receives every window the others did not
 * claim.
 */
#include "locator/adapters/app_state_block.h"

#include "locator/adapters/blender_bridge.h"
#include "locator/adapters/word_adapter.h"

namespace korivane {

namespace {

// The rule on cell references stands in both this text and the one for Calc, so a change to it
// belongs in both.
constexpr std::string_view EXCEL_TEXT = "\n[App: Microsoft Excel]\nTo point at a spreadsheet CELL (or any "
                                        "location in the data grid), set target_text to "
                                        "the cell's A1-style reference — e.g. \"A1\", \"B5\", \"Q34\" — NOT "
                                        "the cell's contents. Read the reference from "
                                        "the column letters along the top and the row numbers down the left "
                                        "edge. A cell reference resolves to that "
                                        "exact cell and is far more reliable than the cell's text (which may "
                                        "repeat elsewhere, or be echoed in the "
                                        "formula bar). Ribbon tabs and buttons, menus, and dialog controls "
                                        "are unchanged — keep targeting those by their "
                                        "visible label. Cell references are ONLY for grid cells.";

// The same note for Calc, naming the program the model sees and the controls it has.
constexpr std::string_view CALC_TEXT = "\n[App: LibreOffice Calc]\nTo point at a spreadsheet CELL (or any "
                                       "location in the data grid), set target_text "
                                       "to the cell's A1-style reference — e.g. \"A1\", \"B5\", \"Q34\" — "
                                       "NOT the cell's contents. Read the reference "
                                       "from the column letters along the top and the row numbers down the "
                                       "left edge. A cell reference resolves to "
                                       "that exact cell and is far more reliable than the cell's text (which "
                                       "may repeat elsewhere, or be echoed in the "
                                       "formula bar). Menus, toolbar buttons and dialog controls are "
                                       "unchanged — keep targeting those by their visible "
                                       "label. Cell references are ONLY for grid cells.";

} // namespace

std::optional<std::string> app_state_block(AdapterPorts ports, std::optional<WindowId> window)
{
    // There is no fallback to the window in front here, unlike in `run_adapter_tier`: no window,
    // or a handle of 0, means no block.
    if (!window || *window == 0)
        return std::nullopt;
    auto const window_class = window_class_lower(ports.windows, *window);
    if (window_class == "libreoffice-calc")
        return std::string(CALC_TEXT);
    // The class "xlmain" already decides, so the executable is not looked up for it. For other
    // classes the stem is read once and serves both tests below.
    auto const stem = window_class == "xlmain" ? std::string() : window_exe_stem(ports.windows, *window);
    if (window_class == "xlmain" || stem == "excel")
        return std::string(EXCEL_TEXT);
    if (window_class == "opusapp" || stem == "winword")
        return word_state_block(ports, *window);
    // For a program other than Blender this returns none before the bridge is contacted, so the
    // branch needs no test of its own.
    return blender_state_block(ports, *window);
}

} // namespace korivane
