#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ai/screen_element.h"
#include "locator/search_roots.h"
#include "util/clock.h"
#include "util/result.h"
#include "util/runtime.h"

// Reads a window's interactive controls in bulk for the "[Screen Elements]" list, with the
// recursive walk that stands in when a bulk query is unsafe or finds too little.
namespace korivane {

// The control types the list admits, in this order.
inline constexpr std::array<std::string_view, 12> INTERACTIVE_TYPES {
    "Button",   "TabItem",  "ListItem",    "MenuItem", "Hyperlink",   "Edit",
    "ComboBox", "CheckBox", "RadioButton", "Slider",   "SplitButton", "TreeItem",
};

inline constexpr std::size_t ELEMENT_LIST_CAP = 300;
inline constexpr std::size_t WALK_FLOOR = 40;
// One enumeration asks no further once this much time has gone: every request to a hung application
// ends at the port's own limit, and this bounds their sum, so a window is never held "in flight" by
// one enumeration for many limits in a row.
inline constexpr std::chrono::milliseconds ENUMERATION_TIME_LIMIT { 10000 };

bool is_interactive_type(std::string_view control_type);

// The target window's rectangle with exclusive right and bottom edges, and its extents (at least 1).
struct WindowBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int64_t width = 1;
    std::int64_t height = 1;

    static WindowBox of(Rect const& window_rect);
};

// The state one enumeration hands to every element it looks at.
struct ElementCollector {
    WindowBox window_box;
    std::vector<ScreenElement> list;
    // (cleaned name, left, top, width, height) of the elements taken.
    std::set<std::tuple<std::string, std::int32_t, std::int32_t, std::int64_t, std::int64_t>> seen;
    // Distinct elements that passed every filter, those beyond the cap included.
    std::uint32_t counter = 0;
};

// (class name, left, top, width, height) of the elements a walk has entered.
using VisitedSet = std::set<std::tuple<std::string, std::int32_t, std::int32_t, std::int64_t, std::int64_t>>;

// Adds the element to the list when it has a usable name, lies on the window, is no larger than 90 %
// of it and is not there yet.
void push_screen_element(ElementCollector& collector, A11yProperties const& element, bool popup);

// "ON" / "OFF", "SELECTED" and value="…" (combo boxes, sliders and spinners only), joined by " | ".
std::optional<std::string> element_state_text(A11yProperties const& element, std::string_view control_type);

// The interactive controls of the window and of its process's popups, numbered from 1. Errors are
// one-line texts that say why no list was read. Blocks for as long as the applications take.
Result<std::vector<ScreenElement>> a11y_bulk_walk(A11yDesktop desktop, WindowId window,
                                                  Clock const& clock = SystemClock::instance());

// A depth- and time-limited walk that collects the interactive controls below `element`.
void materialising_walk(A11y& a11y, A11yElement const& element, int depth, VisitedSet& visited,
                        Deadline const& deadline, ElementCollector& collector, bool popup);

// The largest grid found so far by walk_uia_tree.
struct GridChoice {
    A11yElementPtr element;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
};

// Keeps the element when it is a grid (Custom, DataGrid or Table with rows and columns) larger than
// the one held; a tie keeps the held one.
void keep_largest_grid(std::optional<GridChoice>& choice, A11yNode const& element);

// The walk of materialising_walk, looking for the largest grid. `descendant_query` is run below
// elements of class "ExcelGrid" and its results offered as grids too.
void walk_uia_tree(A11y& a11y, A11yElement const& element, int depth,
                   std::optional<A11yQuery> const& descendant_query, VisitedSet& visited,
                   Deadline const& deadline, std::optional<GridChoice>& choice);

// Reads a Chromium window's whole tree once and throws it away, so that the browser has built its
// accessibility tree before the locator asks; does nothing for other windows.
void a11y_prime_walk(A11yDesktop desktop, WindowId window, Clock const& clock = SystemClock::instance());

// The body of the short thread started for each model answer; it only primes the window.
void prime_walk_thread(A11yDesktop desktop, WindowId window);

} // namespace korivane
