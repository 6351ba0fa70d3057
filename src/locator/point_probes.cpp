/*
 * Both probes ask the accessibility tree what lies at the centre of a rectangle and climb from
 * there until a control of an accepted type turns up. The box probe then tests type, position and
 * area, and builds a located element from the live control. The snapshot probe compares role and
 * name with an earlier entry and returns the live rectangle. A failed check returns at once with
 * its reason in the detail text, so the order of the checks decides which reason the caller sees.
 * Nothing is remembered between calls.
 */
#include "locator/point_probes.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "locator/control_names.h"
#include "locator/control_types.h"
#include "locator/element_enumeration.h"
#include "util/json/format.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::int64_t FAR_COORDINATE = 10000;
constexpr int CLIMB_ELEMENTS = 4;

struct Control {
    A11yElementPtr element;
    A11yProperties properties;
};

// Keeps "nothing could be read at the point" apart from "something was there, but no accepted
// control", because both probes report the two with different texts.
enum class ClimbFailure { element_from_point, no_control };

template<std::size_t N>
bool in(std::array<std::string_view, N> const& set, std::string_view type)
{
    return std::ranges::find(set, type) != set.end();
}

bool is_stop_type(std::string_view type)
{
    return type == "Window" || type == "Pane" || type == "TitleBar";
}

// The element under the point and up to three ancestors: the first whose type is in the end set.
template<std::size_t N>
std::expected<Control, ClimbFailure> climb(A11y& a11y, Point point,
                                           std::array<std::string_view, N> const& end_set)
{
    auto element = a11y.element_at_point(point);
    if (!element)
        return std::unexpected(ClimbFailure::element_from_point);
    A11yElementPtr current = std::move(*element);
    for (int examined = 0; examined < CLIMB_ELEMENTS; ++examined) {
        // An element that cannot be read, or that has no type, ends the climb as no_control;
        // element_from_point is kept for a failed first lookup.
        auto properties = a11y.read(*current);
        if (!properties || !properties->control_type)
            break;
        // A returned control has its control_type set, and both probes dereference it without a
        // check. The end set is tested before the stop types, so a stop type listed there would
        // still be returned.
        if (in(end_set, *properties->control_type))
            return Control { current, std::move(*properties) };
        // A window, pane or title bar ends the climb, since whatever lies above it is not the
        // control at the point. The second test leaves after the fourth element, before fetching a
        // parent that would not be examined.
        if (is_stop_type(*properties->control_type) || examined + 1 == CLIMB_ELEMENTS)
            break;
        auto parent = a11y.parent(*current);
        if (!parent || !*parent)
            break;
        // The first star unwraps the successful call, the second the parent it found; an element
        // without a parent has already left the loop above.
        current = std::move(**parent);
    }
    return std::unexpected(ClimbFailure::no_control);
}

// Width and height of inclusive edges, 0 when negative, and whether the rectangle is usable.
struct Extents {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool usable = false;
};

Extents extents_of(A11yBounds const& b)
{
    // Both edges belong to the rectangle, hence the + 1: left 10 and right 19 give a width of 10.
    // Widening to 64 bits first keeps the subtraction from overflowing.
    std::int64_t const w = std::int64_t { b.right } - b.left + 1;
    std::int64_t const h = std::int64_t { b.bottom } - b.top + 1;
    Extents e;
    e.width = static_cast<std::uint32_t>(std::max<std::int64_t>(w, 0));
    e.height = static_cast<std::uint32_t>(std::max<std::int64_t>(h, 0));
    // Only the left and top edges are held to the coordinate limit, which is inclusive: 10000 is
    // usable, 10001 is not. Right and bottom merely may not precede them, so a single pixel is
    // enough.
    e.usable = std::abs(std::int64_t { b.left }) <= FAR_COORDINATE &&
               std::abs(std::int64_t { b.top }) <= FAR_COORDINATE && b.right >= b.left && b.bottom >= b.top;
    return e;
}

Point centre_point(Rect const& r)
{
    // Halves round down: x 10 with width 5 gives 12. The position is widened before the addition
    // so that the sum cannot overflow.
    return Point { std::int64_t { r.x } + r.width / 2, std::int64_t { r.y } + r.height / 2 };
}

bool size_acceptable(Extents const& control, Rect const& box)
{
    // A side of 0 counts as 1, so the limit never falls below 20 pixels. For a box of 30 by 20 it
    // is 12000: a control of 120 by 100 just passes, one of 121 by 100 does not.
    std::uint64_t const box_w = std::max<std::uint32_t>(box.width, 1);
    std::uint64_t const box_h = std::max<std::uint32_t>(box.height, 1);
    std::uint64_t limit = 0;
    // A limit beyond 64 bits exceeds the product of any two 32-bit sides, so every control fits
    // under it.
    if (__builtin_mul_overflow(std::uint64_t { 20 } * box_w, box_h, &limit))
        return true;
    return std::uint64_t { control.width } * control.height <= limit;
}

} // namespace

std::pair<std::optional<LocatedElement>, BboxProbeTrace>
a11y_bbox_probe(A11y& a11y, Rect box, std::optional<std::uint32_t> expected_control_type)
{
    BboxProbeTrace trace;
    trace.attempted = true;
    auto found = climb(a11y, centre_point(box), PROBE_TYPES);
    if (!found) {
        trace.detail = found.error() == ClimbFailure::element_from_point
                           ? "element_from_point failed"
                           : "no interactive control under bbox";
        return { std::nullopt, trace };
    }
    Control control = std::move(*found);
    std::string type = *control.properties.control_type;
    bool descended = false;

    bool const expects_button = expected_control_type == CONTROL_TYPE_BUTTON;
    // The climb may end at an item that contains the wanted button. Its descendants are searched
    // then; if the query fails or finds none, the item itself stays and is accepted further down
    // as a composite.
    if (expects_button && (type == "ListItem" || type == "TabItem" || type == "TreeItem")) {
        A11yQuery buttons;
        buttons.scope = A11yScope::descendants;
        buttons.control_types = { "Button" };
        if (auto inner = a11y.find_all(*control.element, buttons); inner && !inner->nodes.empty()) {
            auto chosen = std::ranges::find_if(inner->nodes, [](A11yNode const& node) {
                return node.properties.name &&
                       to_lower_ascii(*node.properties.name).find("close") != std::string::npos;
            });
            // A button with "close" in its name, in any ASCII case, wins over the others; without
            // one the first button found is taken.
            auto& pick = chosen != inner->nodes.end() ? *chosen : inner->nodes.front();
            control = Control { pick.element, pick.properties };
            type = "Button";
            descended = true;
        }
    }

    // Role and name are recorded before the checks, so a rejected probe still tells which control
    // it met.
    trace.resolved_role = type;
    if (control.properties.name && !control.properties.name->empty())
        trace.resolved_name = control.properties.name;

    bool composite = false;
    if (expected_control_type) {
        auto const expected_name = control_type_name(*expected_control_type);
        bool passes = false;
        if (expects_button) {
            passes = in(BUTTON_FAMILY, type);
            // Still having an item type means that no inner button replaced it. Such an item
            // passes as the button target, and the flag only changes the accepted text.
            composite = !descended && (type == "ListItem" || type == "TabItem" || type == "TreeItem");
            passes = passes || composite;
        } else {
            // A type number without a known name cannot pass here; the mismatch text then shows
            // the number itself.
            passes = expected_name && *expected_name == type;
        }
        if (!passes) {
            trace.detail = fmt::format("role mismatch: {} \u2260 {}", type,
                                       expected_name ? std::string(*expected_name)
                                                     : std::to_string(*expected_control_type));
            return { std::nullopt, trace };
        }
    }

    if (!control.properties.bounds) {
        trace.detail = "element has no rect";
        return { std::nullopt, trace };
    }
    auto const& b = *control.properties.bounds;
    auto const extents = extents_of(b);
    if (!extents.usable) {
        trace.detail = "element rect off-screen/empty";
        return { std::nullopt, trace };
    }
    if (!size_acceptable(extents, box)) {
        trace.detail = fmt::format("rect too large ({}\u00d7{} vs bbox {}\u00d7{})", extents.width,
                                   extents.height, box.width, box.height);
        return { std::nullopt, trace };
    }
    trace.accepted = true;
    if (descended)
        trace.detail = "accepted (descended item \u2192 close Button)";
    else if (composite)
        trace.detail = fmt::format("accepted (composite {} as the button-role target)", type);
    else
        trace.detail = "accepted";
    LocatedElement element { Rect { b.left, b.top, extents.width, extents.height },
                             trace.resolved_name.value_or(""), type, 1.0f };
    return { element, trace };
}

SnapshotProbeResult probe_snapshot_point(A11y& a11y, ScreenElement const& entry)
{
    SnapshotProbeResult result;
    auto found = climb(a11y, centre_point(entry.rect), INTERACTIVE_TYPES);
    if (!found) {
        result.detail = found.error() == ClimbFailure::element_from_point
                            ? "element_from_point failed"
                            : "no interactive control at snapshot point";
        return result;
    }
    auto const& live = found->properties;
    // A password field's name is dropped here, which keeps it out of the detail text and makes the
    // field fail the name check below.
    std::string const live_name = live.password ? "" : live.name.value_or("");
    std::string const& live_role = *live.control_type;
    // Roles must be equal unless both belong to the button family: a live "Hyperlink" matches a
    // snapshot "Button", while a live "CheckBox" does not.
    if (live_role != entry.role && !(in(BUTTON_FAMILY, live_role) && in(BUTTON_FAMILY, entry.role))) {
        result.detail = fmt::format("role mismatch: live {} \u2260 snapshot {}", live_role, entry.role);
        return result;
    }
    auto const cleaned =
        unicode::to_lower(strip_accelerator(strip_trailing_parenthesis(unicode::trim(live_name))));
    auto const wanted = unicode::to_lower(entry.name);
    // Either name may contain the other, so "save" and "save as" agree in both directions. The
    // live name must not be empty, because an empty text is found in every text and would agree
    // with anything.
    bool const names_agree =
        !cleaned.empty() && (cleaned == wanted || cleaned.find(wanted) != std::string::npos ||
                             wanted.find(cleaned) != std::string::npos);
    if (!names_agree) {
        result.detail =
            fmt::format("name mismatch: live {} \u2260 snapshot {}", json::quoted_for_message(live_name),
                        json::quoted_for_message(entry.name));
        return result;
    }
    if (!live.bounds) {
        result.detail = "live element has no rect";
        return result;
    }
    auto const extents = extents_of(*live.bounds);
    if (!extents.usable) {
        result.detail = "live element rect off-screen/empty";
        return result;
    }
    result.verified = true;
    // The live rectangle is returned, not the snapshot's, so the caller gets the control's present
    // place and size.
    result.rect = Rect { live.bounds->left, live.bounds->top, extents.width, extents.height };
    result.detail = "verified";
    return result;
}

} // namespace korivane
