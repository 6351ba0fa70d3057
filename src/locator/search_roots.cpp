/*
 * Works out, through the window and accessibility ports, which toolkit a window is built with,
 * which other windows belong to it and from which elements a search starts. A failed lookup
 * becomes Other, false or an empty list, so callers cannot tell a failure from a real absence. No
 * result is cached: each call reads the desktop afresh.
 */
#include "locator/search_roots.h"

#include <algorithm>
#include <array>
#include <set>

namespace korivane {

std::string_view to_display_name(A11yFramework framework)
{
    switch (framework) {
    case A11yFramework::Chrome:
        return "Chrome";
    case A11yFramework::Eager:
        return "Eager";
    case A11yFramework::Other:
        break;
    }
    return "Other";
}

A11yFramework framework_of_toolkit(std::optional<std::string> const& toolkit_name)
{
    static constexpr std::array<std::string_view, 5> EAGER { "GTK", "gtk", "Qt", "Gecko", "VCL" };
    static constexpr std::array<std::string_view, 3> CHROME { "Chromium", "Chrome", "Electron" };
    if (!toolkit_name)
        return A11yFramework::Other;
    if (std::ranges::find(CHROME, *toolkit_name) != CHROME.end())
        return A11yFramework::Chrome;
    // Names are compared whole, except that anything beginning with "LibreOffice" counts, so a
    // version may follow it. "Qt" is Eager, while "qt" falls through to Other.
    if (std::ranges::find(EAGER, *toolkit_name) != EAGER.end() || toolkit_name->starts_with("LibreOffice"))
        return A11yFramework::Eager;
    return A11yFramework::Other;
}

namespace {

// Goes from window facts to the window's element to its toolkit name. A failure at any step gives
// no name, which framework_of_toolkit turns into Other.
std::optional<std::string> toolkit_of_window(A11yDesktop desktop, WindowId window)
{
    auto facts = desktop.windows.facts(window);
    if (!facts)
        return std::nullopt;
    auto element = desktop.a11y.element_of_window(*facts);
    if (!element)
        return std::nullopt;
    auto toolkit = desktop.a11y.toolkit_name(**element);
    if (!toolkit)
        return std::nullopt;
    return *toolkit;
}

bool is_menu_like(WindowType type)
{
    return type == WindowType::dropdown_menu || type == WindowType::popup_menu || type == WindowType::combo ||
           type == WindowType::menu || type == WindowType::tooltip;
}

} // namespace

bool is_chromium_window(A11yDesktop desktop, WindowId window)
{
    return framework_of_toolkit(toolkit_of_window(desktop, window)) == A11yFramework::Chrome;
}

bool is_shell_surface_window(WindowFacts const& window)
{
    return window.type == WindowType::desktop || window.type == WindowType::dock ||
           window.type == WindowType::notification || window.type == WindowType::dnd;
}

A11yFramework detect_framework(A11yDesktop desktop, std::optional<WindowId> window)
{
    if (!window)
        return A11yFramework::Other;
    return framework_of_toolkit(toolkit_of_window(desktop, *window));
}

std::vector<WindowId> list_process_popups(A11yDesktop desktop, WindowId target)
{
    std::vector<WindowId> popups;
    auto const target_facts = desktop.windows.facts(target);
    // Popups are matched by process id. Without one, every window that also reports 0 would pass
    // as part of the same process.
    if (!target_facts || target_facts->process_id == 0)
        return popups;
    // The owner chain ends at a window without an owner, or at a window that cannot be read.
    auto const root_owner = [&](WindowId owner) -> std::optional<WindowFacts> {
        std::set<WindowId> seen;
        auto facts = desktop.windows.facts(owner);
        // The seen set ends a ring of owners: if A is owned by B and B by A, the walk goes A, B, A
        // and stops when A cannot be inserted again.
        while (facts && facts->owner && seen.insert(facts->id).second) {
            auto next = desktop.windows.facts(*facts->owner);
            // An owner that cannot be read leaves the last readable window as the root.
            if (!next)
                break;
            facts = std::move(next);
        }
        return facts;
    };
    for (WindowId id : desktop.windows.top_level_windows()) {
        if (id == target)
            continue;
        auto facts = desktop.windows.facts(id);
        if (!facts || !facts->visible || facts->minimized || facts->process_id != target_facts->process_id ||
            is_shell_surface_window(*facts))
            continue;
        bool belongs = false;
        if (facts->owner) {
            auto root = root_owner(*facts->owner);
            // A dialog owned by a dialog of the target reaches the target as its root and belongs.
            // A root that is not visible counts as well, since the process id already ties the
            // window to the target and no other shown window claims it.
            belongs = root && (root->id == target || !root->visible);
        } else {
            // Without an owner only the window type can tell: a menu, combo list or tooltip is
            // taken, while an ordinary window is treated as a separate one of the same process.
            belongs = is_menu_like(facts->type);
        }
        if (belongs)
            popups.push_back(id);
    }
    return popups;
}

std::vector<A11yElementPtr> window_roots(A11yDesktop desktop, WindowId window)
{
    // X11 has no child windows per control: a window's whole tree hangs below its own element.
    auto facts = desktop.windows.facts(window);
    if (!facts)
        return {};
    auto element = desktop.a11y.element_of_window(*facts);
    if (!element)
        return {};
    // At most one root comes back; popups have roots of their own, which callers get by passing
    // each popup's id here.
    return { *element };
}

std::vector<A11yElementPtr> transient_roots(A11yDesktop desktop, WindowId window)
{
    auto facts = desktop.windows.facts(window);
    if (!facts)
        return {};
    // These elements have no window id of their own, so list_process_popups cannot supply them and
    // callers must ask for them separately.
    auto found = desktop.a11y.transient_elements(*facts);
    if (!found)
        return {};
    return *found;
}

} // namespace korivane
