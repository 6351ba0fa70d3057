/*
 * Decides whether an element's facts fit a target, and which of two found candidates ranks first.
 * The rules live in free functions; the two function objects pass their stored settings to them,
 * so both routes give the same answer. Nothing is kept between calls. The ranking tests its keys
 * in turn and reaches the next one only on a tie.
 */
#include "locator/a11y_match.h"

#include "locator/control_names.h"

namespace korivane {

namespace {

bool counts_as_wanted_type(std::uint32_t wanted, std::uint32_t actual)
{
    if (actual == wanted)
        return true;
    // The widening runs one way: a wanted Button accepts a Hyperlink, but a wanted Hyperlink does
    // not accept a Button.
    return wanted == CONTROL_TYPE_BUTTON &&
           (actual == CONTROL_TYPE_HYPERLINK || actual == CONTROL_TYPE_MENU_ITEM ||
            actual == CONTROL_TYPE_SPLIT_BUTTON);
}

float squared_distance_to_centre(Rect const& rect, std::pair<float, float> const& point)
{
    // Halving in float keeps half pixels: x 10 with width 5 gives 12.5. Squared distances sort
    // like true ones, so no root is taken.
    float const cx = static_cast<float>(rect.x) + static_cast<float>(rect.width) * 0.5f;
    float const cy = static_cast<float>(rect.y) + static_cast<float>(rect.height) * 0.5f;
    float const dx = cx - point.first;
    float const dy = cy - point.second;
    return dx * dx + dy * dy;
}

} // namespace

bool a11y_match_filter(AccessibleElementFacts const& element, Regex const& target_name_pattern,
                       std::uint32_t wanted_control_type)
{
    if (!element.name || element.name->empty())
        return false;
    // build_name_pattern folds the dashes of the target, so the name needs the same folding to
    // match.
    if (!target_name_pattern.is_match(strip_accelerator(fold_dashes(*element.name))))
        return false;
    if (wanted_control_type == CONTROL_TYPE_ANY)
        return true;
    // Tested after the any-type case, so an unreadable type rejects an element only when a
    // specific type is wanted.
    if (!element.control_type_id)
        return false;
    return counts_as_wanted_type(wanted_control_type, *element.control_type_id);
}

bool A11yMatchFilter::operator()(AccessibleElementFacts const& element) const
{
    return a11y_match_filter(element, m_pattern, m_wanted_control_type);
}

bool a11y_candidate_order(A11yCandidate const& a, A11yCandidate const& b,
                          std::optional<std::string> const& preferred_control_type,
                          std::optional<std::pair<float, float>> const& reference_point)
{
    if (preferred_control_type) {
        bool const a_preferred = a.control_type == *preferred_control_type;
        bool const b_preferred = b.control_type == *preferred_control_type;
        if (a_preferred != b_preferred)
            return a_preferred;
    }
    if (a.anchored_name != b.anchored_name)
        return a.anchored_name;
    bool const a_control = !is_container_type_name(a.control_type);
    bool const b_control = !is_container_type_name(b.control_type);
    if (a_control != b_control)
        return a_control;
    if (reference_point) {
        // Equal distances, and distances that cannot be compared (NaN), leave the order as it is.
        return squared_distance_to_centre(a.rect, *reference_point) <
               squared_distance_to_centre(b.rect, *reference_point);
    }
    return false;
}

bool A11yCandidateOrder::operator()(A11yCandidate const& a, A11yCandidate const& b) const
{
    return a11y_candidate_order(a, b, m_preferred_control_type, m_reference_point);
}

} // namespace korivane
