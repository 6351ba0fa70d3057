/*
 * Reduces a set of rectangles to a short ordered choice list, and reads back what the user
 * currently has focused or selected. On the list path, order_candidates moves the box found by
 * pick_candidate_for_bbox to the front and then runs dedupe_overlapping_rects; both helpers judge
 * overlap with the same ratio but different thresholds. On the readback path, the window's
 * executable stem selects Word, PowerPoint or the accessibility focus, and the chosen branch gives
 * up with none at its first failed read. The geometry keeps no state, and the readback works
 * through ports owned by the caller.
 */
#include "locator/candidates.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "locator/adapters/app_adapter.h"
#include "locator/adapters/office_com.h"
#include "locator/adapters/powerpoint_adapter.h"
#include "util/runtime.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// Multiplied as doubles, because a 32-bit product such as 65536 by 65536 would wrap to 0.
double area_of(Rect const& r)
{
    return static_cast<double>(r.width) * static_cast<double>(r.height);
}

// Length shared by two spans on one axis: start 0 size 10 and start 5 size 10 give min(10, 15) -
// max(0, 5) = 5. Disjoint spans come out negative and are raised to 0. The 64-bit starts keep
// start plus size from wrapping.
std::int64_t overlap_extent(std::int64_t a_start, std::uint32_t a_size, std::int64_t b_start,
                            std::uint32_t b_size)
{
    auto const extent = std::min(a_start + a_size, b_start + b_size) - std::max(a_start, b_start);
    return std::max<std::int64_t>(extent, 0);
}

// Both sides of a comparison must pass through this, or case and outer white space would make
// equal targets differ.
std::string normalised_target(std::string_view text)
{
    return unicode::to_lower(unicode::trim(text));
}

} // namespace

std::optional<double> intersection_over_union(Rect const& a, Rect const& b)
{
    auto const intersection = static_cast<double>(overlap_extent(a.x, a.width, b.x, b.width)) *
                              static_cast<double>(overlap_extent(a.y, a.height, b.y, b.height));
    if (intersection <= 0)
        return std::nullopt;
    // Two 10 by 10 boxes shifted by 5 share 50, so the ratio is 50 / (100 + 100 - 50) = 0.33:
    // enough for the fallback in pick_candidate_for_bbox, too little for dedupe_overlapping_rects
    // to drop one. The early return above keeps the divisor positive.
    return intersection / (area_of(a) + area_of(b) - intersection);
}

std::optional<std::size_t> pick_candidate_for_bbox(Rect const& box, std::span<Rect const> candidates)
{
    auto const centre = centre_of(box);
    // Containment beats overlap: a large candidate that holds the centre wins here even if a later
    // one fits the box more tightly.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (contains(candidates[i], centre))
            return i;
    std::optional<std::size_t> best;
    double best_iou = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto const iou = intersection_over_union(candidates[i], box);
        if (!iou || *iou < 0.3)
            continue;
        if (!best || *iou >= best_iou) {
            best = i;
            best_iou = *iou;
        }
    }
    return best;
}

std::vector<Rect> dedupe_overlapping_rects(std::vector<Rect> boxes)
{
    std::vector<Rect> kept;
    for (auto const& box : boxes) {
        // Compared with kept boxes only, so a box that overlaps a dropped one can survive. With
        // equal heights and spans 0-100, 30-130 and 60-160, the second goes (70/130 = 0.54) and
        // the third stays (40/160 = 0.25 against the first).
        bool const overlapping = std::ranges::any_of(kept, [&](Rect const& earlier) {
            auto const iou = intersection_over_union(box, earlier);
            return iou && *iou >= 0.5;
        });
        if (!overlapping)
            kept.push_back(box);
    }
    return kept;
}

std::vector<Rect> order_candidates(std::optional<Rect> const& reference, bool pick,
                                   std::optional<std::vector<Rect>> const& candidates)
{
    if (!candidates || candidates->size() < 2)
        return {};
    std::vector<Rect> ordered;
    if (reference) {
        if (!pick)
            return {};
        auto const picked = pick_candidate_for_bbox(*reference, *candidates);
        if (!picked)
            return {};
        // The picked box must come first: deduplication favours earlier boxes, so it survives and
        // near copies of it are dropped.
        ordered.push_back((*candidates)[*picked]);
        for (std::size_t i = 0; i < candidates->size(); ++i)
            if (i != *picked)
                ordered.push_back((*candidates)[i]);
    } else {
        ordered = *candidates;
    }
    // Deduplicating before the cut to three keeps near copies from using up places that distinct
    // boxes could take.
    ordered = dedupe_overlapping_rects(std::move(ordered));
    if (ordered.size() > 3)
        ordered.resize(3);
    // The size is tested again because deduplication may have left one box, which offers no
    // choice.
    if (ordered.size() < 2)
        return {};
    return ordered;
}

std::vector<Rect> rects_with_name(std::span<AvoidEntry const> avoid,
                                  std::optional<std::string_view> target_text)
{
    if (!target_text)
        return {};
    auto const target = normalised_target(*target_text);
    // A blank target would otherwise match each avoid entry whose own target is blank.
    if (target.empty())
        return {};
    std::vector<Rect> boxes;
    for (auto const& entry : avoid)
        if (normalised_target(entry.target) == target)
            boxes.push_back(entry.bbox);
    return boxes;
}

namespace {

// The focused element's rectangle from the port's inclusive edges, one pixel more than the plain
// difference each way; none for edges that cannot describe a rectangle.
std::optional<SelectionReadback> focus_readback(A11y& a11y)
{
    auto const focused = a11y.focused_element();
    // Two layers are tested: the query can fail, or succeed without a focused element.
    if (!focused || !*focused)
        return std::nullopt;
    auto const properties = a11y.read(***focused);
    if (!properties || !properties->bounds)
        return std::nullopt;
    auto const& b = *properties->bounds;
    // Widened to 64 bits before subtracting, since edges at opposite ends of the 32-bit range
    // would overflow.
    auto const width = std::int64_t { b.right } - b.left;
    auto const height = std::int64_t { b.bottom } - b.top;
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    // Using >= leaves room for the pixel added below, so the final size is at most the 32-bit
    // signed maximum. Edges 10 and 19 give a difference of 9 and a width of 10; equal edges are
    // valid and give 1.
    if (width < 0 || height < 0 || width >= limit || height >= limit)
        return std::nullopt;
    return SelectionReadback { Rect { b.left, b.top, static_cast<std::uint32_t>(width + 1),
                                      static_cast<std::uint32_t>(height + 1) },
                               "uia-focus" };
}

// A negative size becomes 0 here instead of wrapping to a huge unsigned value.
Rect clamped_rect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    return Rect { std::int32_t(x), std::int32_t(y),
                  std::uint32_t(std::clamp<std::int64_t>(width, 0, INT32_MAX)),
                  std::uint32_t(std::clamp<std::int64_t>(height, 0, INT32_MAX)) };
}

std::optional<SelectionReadback> word_selection_readback(Windows& windows, OfficeAutomation& office,
                                                         WindowId window)
{
    auto app = com_get_active_object(office, "Word.Application");
    if (!app)
        return std::nullopt;
    auto word_window = com_window_for_hwnd(office, *app, windows, window);
    if (!word_window)
        return std::nullopt;
    auto range = com_get_path(office, *app, { "Selection", "Range" });
    if (!range)
        return std::nullopt;
    auto const point = com_get_point(office, **word_window, *range);
    if (!point)
        return std::nullopt;
    // The point's four numbers are used as left, top, width and height, unlike the PowerPoint
    // conversion, which returns two corners.
    return SelectionReadback { clamped_rect((*point)[0], (*point)[1], (*point)[2], (*point)[3]),
                               "word-selection" };
}

std::optional<SelectionReadback> ppt_selection_readback(Windows& windows, OfficeAutomation& office,
                                                        WindowId window)
{
    auto app = com_get_active_object(office, "PowerPoint.Application");
    if (!app)
        return std::nullopt;
    auto ppt_window = com_window_for_hwnd(office, *app, windows, window);
    if (!ppt_window)
        return std::nullopt;
    auto range = com_get_path(office, *ppt_window, { "Selection", "ShapeRange" });
    if (!range)
        return std::nullopt;
    // A selection may hold several shapes; the first alone stands for it.
    auto item = com_first_item(office, **range);
    if (!item)
        return std::nullopt;
    auto shape = variant_to_dispatch(*item);
    if (!shape)
        return std::nullopt;
    double box[4] {};
    char const* names[] = { "Left", "Top", "Width", "Height" };
    for (int i = 0; i < 4; ++i) {
        auto value = com_get(office, **shape, names[i]);
        // A failed property read is turned into a failed number, so one test covers both an unread
        // and a non-numeric value. One missing value abandons the readback, as a partial box would
        // be misleading.
        auto number = value ? variant_to_f64(*value) : Result<double>(fail("unread"));
        if (!number)
            return std::nullopt;
        box[i] = *number;
    }
    // The conversion takes two corners, so the size is added to the origin first: Left 10 and
    // Width 100 give a right edge of 110.
    auto corners =
        ppt_points_to_screen_rect(office, *ppt_window, box[0], box[1], box[0] + box[2], box[1] + box[3]);
    if (!corners)
        return std::nullopt;
    auto const& c = *corners;
    // The result is again two corners, so width and height are recovered by subtraction, in 64
    // bits to avoid overflow.
    return SelectionReadback { clamped_rect(c[0], c[1], std::int64_t { c[2] } - c[0],
                                            std::int64_t { c[3] } - c[1]),
                               "ppt-shape-selection" };
}

} // namespace

std::optional<SelectionReadback> focus_selection_candidates(Windows& windows, A11y& a11y,
                                                            OfficeAutomation& office,
                                                            std::optional<WindowId> window)
{
    if (!window)
        return std::nullopt;
    auto const stem = window_exe_stem(windows, *window);
    // Word's and PowerPoint's selections are read through their own automation; their branches
    // never fall back to the focus.
    if (stem == "winword")
        return word_selection_readback(windows, office, *window);
    if (stem == "powerpnt")
        return ppt_selection_readback(windows, office, *window);
    return focus_readback(a11y);
}

std::future<std::optional<SelectionReadback>> focus_selection_candidates_job(Windows& windows, A11y& a11y,
                                                                             OfficeAutomation& office,
                                                                             std::optional<WindowId> window)
{
    // The window id is copied into the job, while the three ports are captured by reference.
    return run_blocking([&windows, &a11y, &office, window] {
        return focus_selection_candidates(windows, a11y, office, window);
    });
}

} // namespace korivane
