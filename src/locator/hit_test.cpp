/*
 * Asks the accessibility port what sits at a screen point and sorts the answer into a leaf
 * control, an interactive element, content or unknown. The leaf test and the classification run on
 * the caller's thread, while hit_test_role_check puts the classification on a detached thread and
 * waits for a limited time. One process-wide flag links the two sides: the check sets it, and the
 * thread or a failed start clears it. A failed query ends as no class or unknown, not as an error.
 */
#include "locator/hit_test.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/log.h"
#include "util/text.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::hit_test" };

constexpr std::int64_t FAR_COORDINATE = 10000;
constexpr int EXAMINED_ELEMENTS = 3;

// One check's thread at a time: a provider that hangs costs the limit once, later checks answer
// unknown at once while its thread is still stuck.
std::atomic<bool> g_role_check_busy { false };

bool is_leaf_role(std::string_view role_name)
{
    static constexpr std::array<std::string_view, 6> LEAVES { "scroll bar",          "status bar",
                                                              "column header",       "row header",
                                                              "table column header", "table row header" };
    for (auto leaf : LEAVES)
        if (equals_ignoring_ascii_case(role_name, leaf))
            return true;
    return false;
}

// Exact, case-sensitive names. Edit is left to is_content, and Slider is in neither list, so the
// classification goes on to its parent.
bool is_interactive(std::string_view type)
{
    static constexpr std::array<std::string_view, 10> TYPES { "Button",      "CheckBox", "ComboBox",
                                                              "Hyperlink",   "ListItem", "MenuItem",
                                                              "RadioButton", "TabItem",  "TreeItem",
                                                              "SplitButton" };
    for (auto t : TYPES)
        if (t == type)
            return true;
    return false;
}

bool is_content(std::string_view type)
{
    return type == "Edit" || type == "Text" || type == "Document";
}

// Bounds include their last pixel: left 10 and right 19 give a width of 10, and equal edges give
// 1. An inverted or far-off rectangle yields no box, though the element still counts as
// interactive.
std::optional<Rect> plausible_box(std::optional<A11yBounds> const& bounds)
{
    if (!bounds)
        return std::nullopt;
    auto const& b = *bounds;
    // Widened before abs, which is undefined for the smallest 32-bit value.
    if (std::abs(std::int64_t { b.left }) > FAR_COORDINATE ||
        std::abs(std::int64_t { b.top }) > FAR_COORDINATE || b.right < b.left || b.bottom < b.top)
        return std::nullopt;
    return Rect { b.left, b.top, static_cast<std::uint32_t>(std::int64_t { b.right } - b.left + 1),
                  static_cast<std::uint32_t>(std::int64_t { b.bottom } - b.top + 1) };
}

} // namespace

std::optional<std::string> special_hit_test_class(A11y& a11y, std::int32_t x, std::int32_t y)
{
    auto element = a11y.element_at_point(Point { x, y });
    if (!element)
        return std::nullopt;
    auto properties = a11y.read(**element);
    if (!properties || !properties->class_name)
        return std::nullopt;
    // The leaf names are compared with class_name, not control_type, and the provider's own
    // spelling is returned.
    if (is_leaf_role(*properties->class_name))
        return properties->class_name;
    // A status bar draws its text through a label of its own.
    if (properties->control_type != "Text")
        return std::nullopt;
    auto parent = a11y.parent(**element);
    if (!parent || !*parent)
        return std::nullopt;
    auto parent_properties = a11y.read(***parent);
    if (parent_properties && parent_properties->class_name &&
        equals_ignoring_ascii_case(*parent_properties->class_name, "status bar"))
        return parent_properties->class_name;
    return std::nullopt;
}

// Climbs from the hit element until a type is recognised, so an Image inside a Button reports the
// Button. The nearest recognised type wins: Text inside a Button is content, and the Button is not
// looked at.
HitPointKind element_role_at_point(A11y& a11y, std::int32_t x, std::int32_t y)
{
    auto element = a11y.element_at_point(Point { x, y });
    if (!element)
        return {};
    A11yElementPtr current = std::move(*element);
    for (int examined = 0; examined < EXAMINED_ELEMENTS; ++examined) {
        auto properties = a11y.read(*current);
        if (!properties || !properties->control_type)
            return {};
        auto const& type = *properties->control_type;
        if (is_interactive(type))
            return HitPointKind { HitPointCategory::interactive, type, plausible_box(properties->bounds) };
        if (is_content(type))
            return HitPointKind { HitPointCategory::content, type, std::nullopt };
        if (examined + 1 == EXAMINED_ELEMENTS)
            break;
        auto parent = a11y.parent(*current);
        if (!parent || !*parent)
            return {};
        current = std::move(**parent);
    }
    return {};
}

void run_role_check(A11y& a11y, std::int32_t x, std::int32_t y, OneShot<HitPointKind>::Sender sender)
{
    auto kind = element_role_at_point(a11y, x, y);
    // Cleared before the answer goes out: a caller that has its answer and checks again at once
    // must find the check done, not skipped as if this thread were still stuck.
    g_role_check_busy.store(false, std::memory_order_release);
    sender.send(std::move(kind));
}

HitPointKind hit_test_role_check(A11y& a11y, std::int32_t x, std::int32_t y, std::chrono::milliseconds limit)
{
    // The exchange tests and claims the flag in one step, so two callers at once cannot both start
    // a thread.
    if (g_role_check_busy.exchange(true)) {
        LOG.info("[locate] role check at ({},{}) skipped: an earlier one is still running", x, y);
        return {};
    }
    auto [sender, receiver] = OneShot<HitPointKind>::make();
    try {
        // Detached so that a time-out can return without joining a stuck thread. The lambda owns
        // the sender but only refers to the port.
        std::thread([&a11y, x, y, sender = std::move(sender)]() mutable {
            run_role_check(a11y, x, y, std::move(sender));
        }).detach();
    } catch (std::system_error const& error) {
        // No thread exists to clear the flag, and leaving it set would make later checks skip.
        g_role_check_busy.store(false, std::memory_order_release);
        LOG.warn("[locate] role check at ({},{}) could not start a thread: {}", x, y, error.what());
        return {};
    }
    auto answer = receiver.wait_until(Deadline(SystemClock::instance(), limit));
    // The flag stays set on a time-out: the thread still runs and clears it when its query
    // returns.
    if (!answer) {
        LOG.warn("[locate] role check at ({},{}) took over {} ms; treated as unknown", x, y, limit.count());
        return {};
    }
    return std::move(*answer);
}

bool role_check_busy()
{
    return g_role_check_busy.load(std::memory_order_acquire);
}

} // namespace korivane
