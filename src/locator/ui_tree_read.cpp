/*
 * Gathers the roots of a window and its popups, queries all descendants of each and keeps the
 * elements that overlap the window and carry a name or a state. Popups and transient elements come
 * before the window's own tree, so they are listed first and are not the ones lost when the cap is
 * reached. One set of seen elements spans all roots, so an element found under two of them appears
 * once. Errors are returned only before the bulk queries start; after that, a root that fails is
 * skipped.
 */
#include "locator/ui_tree_read.h"

#include <cstdlib>
#include <set>
#include <tuple>

#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::size_t CUT_CHARACTERS = 120;
constexpr std::int64_t FAR_COORDINATE = 10000;
constexpr std::int64_t MIN_EXTENT = 4;

std::optional<std::string> toggle_text(std::optional<A11yToggle> toggle)
{
    if (!toggle)
        return std::nullopt;
    switch (*toggle) {
    case A11yToggle::off:
        return "off";
    case A11yToggle::on:
        return "on";
    case A11yToggle::mixed:
        return "mixed";
    }
    return std::nullopt;
}

std::optional<bool> expanded_of(std::optional<A11yExpand> expand)
{
    // A leaf has nothing to open, so it gets no state instead of false. Every state other than
    // leaf and collapsed reads as expanded.
    if (!expand || *expand == A11yExpand::leaf)
        return std::nullopt;
    return *expand != A11yExpand::collapsed;
}

} // namespace

std::string cut_value_text(std::string_view text)
{
    return std::string(unicode::truncate_chars(unicode::trim(text), CUT_CHARACTERS));
}

Result<std::vector<UiTreeNode>> read_ui_tree(A11yDesktop desktop, WindowId window)
{
    if (window == 0)
        return fail("no target window");
    std::vector<A11yElementPtr> roots;
    for (WindowId popup : list_process_popups(desktop, window))
        for (auto& root : window_roots(desktop, popup))
            roots.push_back(std::move(root));
    for (auto& root : transient_roots(desktop, window))
        roots.push_back(std::move(root));
    auto const facts = desktop.windows.facts(window);
    if (facts)
        if (auto own = desktop.a11y.element_of_window(*facts))
            roots.push_back(std::move(*own));

    // This check has to finish for all roots before the first find_all below, because the bulk
    // query is the very thing it prevents. It reads one element per root and no descendants.
    for (auto const& root : roots)
        if (auto properties = desktop.a11y.read(*root); properties && properties->class_name == "XLMAIN")
            return fail("Excel's main window: a bulk query would detonate");

    // The window rectangle is preferred and the frame rectangle stands in when it is absent.
    // Without either, the overlap test below has nothing to compare with.
    auto const window_rect =
        facts ? (facts->window_rect ? facts->window_rect : facts->frame_rect) : std::nullopt;
    if (!window_rect)
        return fail("GetWindowRect: {}", facts ? "the window has no rectangle" : "the window is gone");
    auto const w = edges_of(*window_rect);

    A11yQuery everything;
    everything.scope = A11yScope::descendants;

    std::vector<UiTreeNode> nodes;
    // The key is role, uncut name, left, top, width and height. Using the whole name keeps two
    // elements apart that differ only after the first 120 characters.
    std::set<std::tuple<std::string, std::string, std::int32_t, std::int32_t, std::int64_t, std::int64_t>>
        seen;
    for (auto const& root : roots) {
        auto found = desktop.a11y.find_all(*root, everything);
        if (!found)
            continue;
        for (auto const& node : found->nodes) {
            auto const& p = node.properties;
            // An unknown offscreen state does not exclude an element; only a definite true does.
            if (p.offscreen == true || !p.control_type || !p.bounds)
                continue;
            auto const& b = *p.bounds;
            // Edges are inclusive: left 100 and right 103 make a width of 4, the smallest that is
            // kept.
            std::int64_t const width = std::int64_t { b.right } - b.left + 1;
            std::int64_t const height = std::int64_t { b.bottom } - b.top + 1;
            if (std::abs(std::int64_t { b.left }) > FAR_COORDINATE ||
                std::abs(std::int64_t { b.top }) > FAR_COORDINATE || width < MIN_EXTENT ||
                height < MIN_EXTENT)
                continue;
            // Adding the width gives the edge just past the last pixel, and touching is not
            // overlapping: an element covering 0 to 9 ends at 10 and is dropped for a window that
            // starts at 10.
            if (!(b.left + width > w.left && b.left < w.right && b.top + height > w.top && b.top < w.bottom))
                continue;
            UiTreeNode entry;
            entry.toggle = toggle_text(p.toggle);
            entry.expanded = expanded_of(p.expand);
            entry.selected = p.selected;
            // A password field's text is never read, whatever the port hands over.
            if (p.value && !p.password)
                if (auto value = cut_value_text(*p.value); !value.empty())
                    entry.value = std::move(value);
            std::string const name = p.password ? "" : p.name.value_or("");
            // An element without a name needs a value, a toggle state or a selection to be kept.
            // Being unselected, disabled or expanded is not enough. A password field's name counts
            // as empty here.
            if (name.empty() && !entry.value && !entry.toggle && entry.selected != true)
                continue;
            entry.role = *p.control_type;
            if (!seen.emplace(entry.role, name, b.left, b.top, width, height).second)
                continue;
            entry.name = std::string(unicode::truncate_chars(name, CUT_CHARACTERS));
            entry.rect =
                Rect { b.left, b.top, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
            // An element that does not report whether it is enabled is taken as enabled.
            entry.enabled = p.enabled.value_or(true);
            nodes.push_back(std::move(entry));
            // The cap ends the whole read, including the roots not yet queried, and counts as
            // success.
            if (nodes.size() >= UI_TREE_CAP)
                return nodes;
        }
    }
    return nodes;
}

} // namespace korivane
