/*
 * Lists a window's interactive elements through the accessibility port, finds the largest grid in
 * a tree, and makes a browser build its tree early. a11y_bulk_walk gathers popup roots and the
 * window itself, tries one descendant query per root, and falls back to the level-by-level
 * materialising_walk when that query is ruled out or returns suspiciously little. Both routes feed
 * push_screen_element, whose collector filters, deduplicates and numbers the results. The
 * recursive walks share a visited set across their calls and stop on depth or deadline.
 */
#include "locator/element_enumeration.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/ranges.h>

#include "locator/control_names.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

constexpr int WALK_DEPTH = 12;
constexpr auto WALK_TIME = std::chrono::milliseconds(1500);
constexpr int PRIME_DEPTH = 40;
constexpr auto PRIME_TIME = std::chrono::milliseconds(1500);
constexpr std::int32_t FAR_COORDINATE = 10000;

std::int64_t whole_ms(Clock const& clock, std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// Windows parks minimised windows near -32000, which this limit catches. Widening first matters
// because the absolute value of the smallest 32-bit integer does not fit in 32 bits.
bool far_off(A11yBounds const& b)
{
    return std::abs(std::int64_t { b.left }) > FAR_COORDINATE ||
           std::abs(std::int64_t { b.top }) > FAR_COORDINATE;
}

// One level per query: the walks recurse themselves, so they can skip a subtree or stop between
// levels.
A11yQuery children_query()
{
    A11yQuery query;
    query.scope = A11yScope::children;
    query.max_depth = 1;
    return query;
}

} // namespace

bool is_interactive_type(std::string_view control_type)
{
    return std::ranges::find(INTERACTIVE_TYPES, control_type) != INTERACTIVE_TYPES.end();
}

WindowBox WindowBox::of(Rect const& r)
{
    auto const e = edges_of(r);
    WindowBox box;
    box.left = r.x;
    box.top = r.y;
    box.right = static_cast<std::int32_t>(e.right);
    box.bottom = static_cast<std::int32_t>(e.bottom);
    box.width = std::max<std::int64_t>(e.right - e.left, 1);
    box.height = std::max<std::int64_t>(e.bottom - e.top, 1);
    return box;
}

// Joins the known states, for example "ON | SELECTED". A toggle that is neither on nor off adds
// nothing, and the value is given for three control types only, trimmed, cut to 40 characters and
// withheld for password fields.
std::optional<std::string> element_state_text(A11yProperties const& element, std::string_view control_type)
{
    std::vector<std::string> parts;
    if (element.toggle == A11yToggle::on)
        parts.emplace_back("ON");
    else if (element.toggle == A11yToggle::off)
        parts.emplace_back("OFF");
    if (element.selected == true)
        parts.emplace_back("SELECTED");
    if ((control_type == "ComboBox" || control_type == "Slider" || control_type == "Spinner") &&
        element.value && !element.password) {
        auto const value = unicode::truncate_chars(unicode::trim(*element.value), 40);
        if (!value.empty())
            parts.push_back(fmt::format("value=\"{}\"", value));
    }
    if (parts.empty())
        return std::nullopt;
    return fmt::format("{}", fmt::join(parts, " | "));
}

// The single entry point to the list for both the bulk read and the walk. The order of the tests
// matters: rejected elements and duplicates must return before the counter rises, because the
// counter decides whether the enumeration is over its cap.
void push_screen_element(ElementCollector& collector, A11yProperties const& element, bool popup)
{
    // A password field's name never reaches the model.
    if (element.password || !element.name)
        return;
    // The parenthesis goes first so that a shortcut in front of it becomes the end of the name:
    // "Save Ctrl+S (x)" turns into "Save Ctrl+S" and then "Save".
    auto const name = strip_accelerator(strip_trailing_parenthesis(unicode::trim(*element.name)));
    if (name.empty())
        return;
    // Missing type or bounds reject the element, but an unknown offscreen state does not; only an
    // explicit true does.
    if (element.offscreen == true || !element.control_type || !element.bounds)
        return;
    auto const& b = *element.bounds;
    if (far_off(b) || b.right < b.left || b.bottom < b.top)
        return;
    // The edges are inclusive, so left 10 and right 19 make a width of 10.
    std::int64_t const width = std::int64_t { b.right } - b.left + 1;
    std::int64_t const height = std::int64_t { b.bottom } - b.top + 1;
    auto const& w = collector.window_box;
    // Partial overlap with the window is enough; an element that merely touches its edge is left
    // out.
    if (!(b.left + width > w.left && b.left < w.right && b.top + height > w.top && b.top < w.bottom))
        return;
    // Drops elements that span more than nine tenths of the window in either direction, as they
    // are more likely backdrops than targets. In a window 1000 wide, 900 is kept (9000 against
    // 9000) and 901 is dropped.
    if (width * 10 > w.width * 9 || height * 10 > w.height * 9)
        return;
    // Name and rectangle together form the key, so the walk can meet what the bulk read already
    // listed without adding it twice.
    if (!collector.seen.emplace(name, b.left, b.top, width, height).second)
        return;
    // Counting continues past the cap while the list stops growing, so a11y_bulk_walk can detect
    // the overflow and report the real count.
    ++collector.counter;
    if (collector.list.size() >= ELEMENT_LIST_CAP)
        return;
    ScreenElement entry;
    entry.role = *element.control_type;
    entry.name = name;
    entry.rect =
        Rect { b.left, b.top, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
    entry.enabled = element.enabled.value_or(true);
    entry.state = element_state_text(element, *element.control_type);
    entry.popup = popup;
    // Ids start at 1 and follow the list order, so the id must be set before the entry is
    // appended.
    entry.id = static_cast<std::uint32_t>(collector.list.size() + 1);
    collector.list.push_back(std::move(entry));
}

namespace {

// Records an element the walk enters; false when an element of the same class and rectangle was
// entered already (some toolkits list one control under several parents). Elements without a
// rectangle are always entered.
bool first_visit(VisitedSet& visited, std::string const& class_name, std::optional<A11yBounds> const& bounds)
{
    // Such elements cannot be told apart by position; the depth limit still bounds the recursion
    // through them.
    if (!bounds)
        return true;
    auto const& b = *bounds;
    return visited
        .emplace(class_name, b.left, b.top, std::int64_t { b.right } - b.left + 1,
                 std::int64_t { b.bottom } - b.top + 1)
        .second;
}

} // namespace

// Visits children depth first and descends into non-interactive ones too, since they may contain
// controls. A failed query ends that branch only; its siblings are still walked.
void materialising_walk(A11y& a11y, A11yElement const& element, int depth, VisitedSet& visited,
                        Deadline const& deadline, ElementCollector& collector, bool popup)
{
    if (depth == 0 || deadline.expired())
        return;
    auto found = a11y.find_all(element, children_query());
    if (!found)
        return;
    for (auto const& child : found->nodes) {
        auto const& p = child.properties;
        auto const class_name = p.class_name.value_or("");
        if (class_name == "NUIScrollbar")
            continue;
        // A repeated element is skipped together with its subtree, which saves one query for each
        // node below it.
        if (!first_visit(visited, class_name, p.bounds))
            continue;
        if (p.control_type && is_interactive_type(*p.control_type))
            push_screen_element(collector, p, popup);
        materialising_walk(a11y, *child.element, depth - 1, visited, deadline, collector, popup);
    }
}

Result<std::vector<ScreenElement>> a11y_bulk_walk(A11yDesktop desktop, WindowId window, Clock const& clock)
{
    if (window == 0)
        return fail("no target window");
    auto const started = clock.steady_now();
    // This deadline covers the root search, the bulk read and the walk together, not each on its
    // own.
    Deadline const whole_enumeration(clock, ENUMERATION_TIME_LIMIT);
    if (detect_framework(desktop, window) == A11yFramework::Other)
        return fail("framework Other");
    auto const facts = desktop.windows.facts(window);
    auto const window_rect =
        facts ? (facts->window_rect ? facts->window_rect : facts->frame_rect) : std::nullopt;
    if (!window_rect)
        return fail("GetWindowRect: {}", facts ? "the window has no rectangle" : "the window is gone");
    ElementCollector collector;
    collector.window_box = WindowBox::of(*window_rect);

    // Popup roots are added first, so an index below popup_roots identifies them. It also means
    // that an element reachable from a popup and from the window is recorded as a popup element,
    // because the first sighting wins.
    std::vector<A11yElementPtr> roots;
    for (WindowId popup : list_process_popups(desktop, window))
        for (auto& root : window_roots(desktop, popup))
            roots.push_back(std::move(root));
    // Menus and lists drawn outside the window manager's sight are popups as much as owned windows.
    for (auto& root : transient_roots(desktop, window))
        roots.push_back(std::move(root));
    std::size_t const popup_roots = roots.size();
    // The facts are known to exist here, since the rectangle came from them. A hidden or minimised
    // window adds no root of its own, but its popups can still be listed.
    if (facts->visible && !facts->minimized)
        if (auto own = desktop.a11y.element_of_window(*facts))
            roots.push_back(std::move(*own));
    if (roots.empty())
        return fail("no search roots");

    // XLMAIN is the class of Excel's main window. One such root switches off the bulk read for all
    // roots, and the walk does the work instead.
    bool bulk_unsafe = false;
    for (auto const& root : roots) {
        auto properties = desktop.a11y.read(*root);
        if (properties && properties->class_name == "XLMAIN") {
            bulk_unsafe = true;
            break;
        }
    }

    A11yQuery interactive;
    interactive.scope = A11yScope::descendants;
    interactive.control_types.assign(INTERACTIVE_TYPES.begin(), INTERACTIVE_TYPES.end());

    std::int64_t bulk_ms = 0;
    // Every root answered in full: on a port whose queries miss nothing a walk would find, the walk
    // below could only repeat the bulk read at one round trip per node.
    bool bulk_whole = false;
    if (!bulk_unsafe) {
        auto const bulk_started = clock.steady_now();
        std::vector<std::pair<A11yProperties, bool>> pairs;
        // Starts from the port's own guarantee and can only turn false: one failed, incomplete or
        // unvisited root is enough.
        bulk_whole = desktop.a11y.descendant_queries_exhaustive();
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (whole_enumeration.expired()) {
                bulk_whole = false;
                break;
            }
            auto found = desktop.a11y.find_all(*roots[i], interactive);
            bulk_whole = bulk_whole && found && found->complete;
            // A failed root does not discard what the others returned.
            if (!found)
                continue;
            for (auto& node : found->nodes)
                pairs.emplace_back(std::move(node.properties), i < popup_roots);
        }
        // Taken before filtering, so the logged time covers the port's queries alone.
        bulk_ms = whole_ms(clock, bulk_started);
        for (auto const& [properties, popup] : pairs)
            push_screen_element(collector, properties, popup);
    }

    // A short list is accepted when the bulk read was exhaustive, since a small window may really
    // have few controls.
    bool const implausibly_small = collector.list.size() < WALK_FLOOR && !bulk_whole;
    if ((bulk_unsafe || implausibly_small) && !whole_enumeration.expired()) {
        std::size_t const listed_before = collector.list.size();
        VisitedSet visited;
        // The walk gets its own limit or what is left of the whole budget, whichever is shorter:
        // with 400 ms remaining it gets 400, not 1500.
        Deadline const deadline(
            clock, std::min<std::chrono::steady_clock::duration>(WALK_TIME, whole_enumeration.remaining()));
        for (std::size_t i = 0; i < roots.size(); ++i)
            materialising_walk(desktop.a11y, *roots[i], WALK_DEPTH, visited, deadline, collector,
                               i < popup_roots);
        LOG.info("[context] materialising walk ran — {}: {} filtered (floor {}, bulk {} ms) — walk added {} "
                 "more, {} "
                 "ms total so far",
                 bulk_unsafe ? "bulk skipped (unsafe on this window class)" : "bulk result implausibly small",
                 listed_before, WALK_FLOOR, bulk_ms, collector.list.size() - listed_before,
                 whole_ms(clock, started));
    }

    // Too many elements is a failure rather than a shortened list, so the caller cannot mistake
    // the first part for the whole.
    if (collector.counter > ELEMENT_LIST_CAP)
        return fail("over cap ({} > {})", collector.counter, ELEMENT_LIST_CAP);
    // A member is not moved implicitly on return; without std::move the list would be copied.
    return std::move(collector.list);
}

void keep_largest_grid(std::optional<GridChoice>& choice, A11yNode const& element)
{
    auto const& type = element.properties.control_type;
    if (!type || (*type != "Custom" && *type != "DataGrid" && *type != "Table"))
        return;
    auto const grid = element.properties.grid.value_or(A11yGridSize {});
    if (grid.rows < 1 || grid.columns < 1)
        return;
    // Compares cell counts in 64 bits: 100 by 20 (2000) replaces 30 by 50 (1500). The strict
    // comparison keeps the earlier grid on a tie.
    if (!choice ||
        std::int64_t { choice->rows } * choice->columns < std::int64_t { grid.rows } * grid.columns)
        choice = GridChoice { element.element, grid.rows, grid.columns };
}

// Follows the same pattern as materialising_walk but carries the best grid so far in choice, which
// the caller may pass in already filled.
void walk_uia_tree(A11y& a11y, A11yElement const& element, int depth,
                   std::optional<A11yQuery> const& descendant_query, VisitedSet& visited,
                   Deadline const& deadline, std::optional<GridChoice>& choice)
{
    if (depth == 0 || deadline.expired())
        return;
    auto found = a11y.find_all(element, children_query());
    if (!found)
        return;
    for (auto const& child : found->nodes) {
        auto const& p = child.properties;
        auto const class_name = p.class_name.value_or("");
        // An ExcelGrid child gets a direct descendant query when one was supplied. This happens
        // before the visited test, and the normal walk then continues into the child as well.
        if (class_name == "ExcelGrid" && descendant_query)
            if (auto grids = a11y.find_all(*child.element, *descendant_query))
                for (auto const& grid : grids->nodes)
                    keep_largest_grid(choice, grid);
        if (class_name == "NUIScrollbar")
            continue;
        if (!first_visit(visited, class_name, p.bounds))
            continue;
        keep_largest_grid(choice, child);
        walk_uia_tree(a11y, *child.element, depth - 1, descendant_query, visited, deadline, choice);
    }
}

void a11y_prime_walk(A11yDesktop desktop, WindowId window, Clock const& clock)
{
    // Other windows are left alone; the full read is worth its cost only where asking makes the
    // browser build its tree.
    if (window == 0 || !is_chromium_window(desktop, window))
        return;
    auto const facts = desktop.windows.facts(window);
    if (!facts)
        return;
    auto element = desktop.a11y.element_of_window(*facts);
    if (!element)
        return;
    auto const started = clock.steady_now();
    A11yQuery everything;
    everything.scope = A11yScope::descendants;
    everything.max_depth = PRIME_DEPTH;
    // The query takes an absolute time point, so it must be computed right before the call; one
    // set earlier would shorten the read.
    everything.deadline = std::chrono::steady_clock::now() + PRIME_TIME;
    // One pass reads the whole tree; the browser builds what it had not built yet as it answers.
    (void)desktop.a11y.find_all(**element, everything);
    LOG.info("a11y::prime walked window {:#x} in {} ms", window, whole_ms(clock, started));
}

void prime_walk_thread(A11yDesktop desktop, WindowId window)
{
    a11y_prime_walk(desktop, window);
}

} // namespace korivane
