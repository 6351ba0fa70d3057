/*
 * Turns a typed cell reference into the screen rectangle of that cell. The reference is parsed to
 * a 1-based row and column, the largest grid in the window is found, and the grid is asked for the
 * item at that position, whose bounds become the match. A text that is no reference, or a window
 * that can't be reached, is an error; once the window's element is in hand, every later failure is
 * a successful result without a match, whose detail says why.
 */
#include "locator/adapters/excel_adapter.h"

#include <chrono>

#include "locator/element_enumeration.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr int GRID_WALK_DEPTH = 12;
// Bounds the descendant walk, since a large accessibility tree could otherwise hold up a locate
// for long.
constexpr std::chrono::milliseconds GRID_WALK_TIME { 1500 };
constexpr std::int32_t MAX_ROW = 1'048'576;
constexpr std::int32_t MAX_COLUMN = 16'384;

// A hit without a match: the Result holding it is still a success, so callers must look for the
// match and not only for an error.
AdapterHit miss(std::string detail)
{
    return AdapterHit { std::move(detail), {}, std::nullopt };
}

// The largest grid of the window: the window's own element first, then what the walk meets.
std::optional<GridChoice> largest_grid(A11y& a11y, A11yElementPtr const& root)
{
    // A root that can't be read leaves the choice empty and the walk still runs, so a grid further
    // down can be found.
    std::optional<GridChoice> choice;
    if (auto properties = a11y.read(*root))
        keep_largest_grid(choice, A11yNode { root, std::move(*properties), 0 });
    A11yQuery grids;
    grids.scope = A11yScope::descendants;
    grids.control_types = { "Table", "DataGrid", "Custom" };
    VisitedSet visited;
    Deadline const deadline(SystemClock::instance(), GRID_WALK_TIME);
    walk_uia_tree(a11y, *root, GRID_WALK_DEPTH, grids, visited, deadline, choice);
    return choice;
}

} // namespace

// Surrounding blanks are trimmed and either letter case is taken, but "$A$1", "A1:B2" and "A0"
// give none. Leading zeros are harmless: "A007" is row 7.
std::optional<CellRef> parse_cell_ref(std::string_view text)
{
    static Regex const pattern = Regex::compile("^([A-Za-z]{1,3})([0-9]{1,7})$").value();
    auto const trimmed = unicode::trim(text);
    auto const groups = pattern.captures(trimmed);
    if (!groups)
        return std::nullopt;
    std::int32_t column = 0;
    for (char const letter : groups->str(1)) {
        // Base 26 with A = 1 and no zero digit; `| 0x20` lower-cases an ASCII letter. XFD runs 24,
        // 24 * 26 + 6 = 630, 630 * 26 + 4 = 16,384, the last column allowed, so XFE is refused.
        column = column * 26 + ((letter | 0x20) - 'a' + 1);
        if (column > MAX_COLUMN)
            return std::nullopt;
    }
    if (column < 1)
        return std::nullopt;
    std::int64_t row = 0;
    for (char const digit : groups->str(2))
        row = row * 10 + (digit - '0');
    if (row < 1 || row > MAX_ROW)
        return std::nullopt;
    return CellRef { std::int32_t(row), column };
}

bool is_spreadsheet_window(Windows& windows, WindowId window)
{
    auto const window_class = window_class_lower(windows, window);
    return window_class == "xlmain" || window_class == "libreoffice-calc" ||
           window_exe_stem(windows, window) == "excel";
}

bool ExcelAdapter::applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    // The text is parsed first, so the window is queried only when the text is a reference.
    return parse_cell_ref(query.target_text) && is_spreadsheet_window(ports.windows, window);
}

Result<AdapterHit> ExcelAdapter::locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    auto const& target = query.target_text;
    // Parsed again because locate doesn't rely on applies having been called before it.
    auto const cell = parse_cell_ref(target);
    if (!cell)
        return fail("not a cell ref: {}", target);
    auto const facts = ports.windows.facts(window);
    if (!facts)
        return fail("element_from_handle: window is gone");
    auto root = ports.a11y.element_of_window(*facts);
    if (!root)
        return fail("element_from_handle: {}", root.error().message());

    auto const grid = largest_grid(ports.a11y, *root);
    if (!grid)
        return miss("no GridPattern surface found in the Excel window");
    // The grid has no header row or column: A1 is item (0, 0), and a reference beyond the grid's
    // last row or column is not in it.
    if (cell->row > grid->rows || cell->column > grid->columns)
        return miss(fmt::format("{} (row {}, col {}) outside the live grid {}×{} — likely scrolled out",
                                target, cell->row, cell->column, grid->rows, grid->columns));
    // Grid items count from zero while CellRef counts from one: C5 asks for item (4, 2).
    auto item = ports.a11y.grid_item(*grid->element, cell->row - 1, cell->column - 1);
    if (!item)
        return miss(fmt::format("GridPattern.GetItem({},{}) failed: {} — cell likely off-screen", cell->row,
                                cell->column, item.error().message()));
    auto const properties = ports.a11y.read(**item);
    if (!properties || !properties->bounds)
        return miss(fmt::format("{} resolved but has no rect — scrolled out", target));
    auto const& b = *properties->bounds;
    // Widened to 64 bits before subtracting, as the difference of two extreme 32-bit edges would
    // overflow.
    auto const span_x = std::int64_t { b.right } - b.left;
    auto const span_y = std::int64_t { b.bottom } - b.top;
    // The right and bottom edges count as part of the cell: left 100 and right 163 give width 64.
    // An inverted rectangle is clamped to 0 here and refused below.
    auto const width = std::max<std::int64_t>(span_x + 1, 0);
    auto const height = std::max<std::int64_t>(span_y + 1, 0);
    // A span stops one short of the 32-bit maximum so that the span plus one still fits. Negative
    // origins are allowed because a monitor can lie left of or above the primary one.
    bool const accepted = span_x >= 0 && span_x <= 2'147'483'646 && span_y >= 0 && span_y <= 2'147'483'646 &&
                          b.left >= -29'999 && b.left <= 100'000 && b.top >= -29'999 && b.top <= 100'000;
    if (!accepted)
        return miss(fmt::format("{} rect off-screen/empty ({},{} {}×{}) — scroll into view", target, b.left,
                                b.top, width, height));
    return AdapterHit { fmt::format("{} → GridPattern.GetItem({},{})", target, cell->row, cell->column),
                        {},
                        AdapterMatch { properties->name.value_or(""), "ExcelCell",
                                       Rect { b.left, b.top, std::uint32_t(width), std::uint32_t(height) },
                                       1.0f } };
}

} // namespace korivane
