#pragma once

#include <cstddef>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "gfx/geometry.h"
#include "platform/a11y.h"
#include "platform/office_automation.h"
#include "platform/windows.h"

// Candidate boxes: when the evidence for a step's target points at more than one place, the overlay
// marks up to three boxes and the user's click shows which was meant. The geometry here is pure;
// the focus readback asks the desktop.
namespace korivane {

// Where the user's keyboard focus (or an office application's selection) is now.
struct SelectionReadback {
    // Screen pixels.
    Rect rect;
    // "uia-focus", "word-selection" or "ppt-shape-selection".
    std::string method;

    bool operator==(SelectionReadback const&) const = default;
};

// The list the overlay draws: the candidate the reference box designates first (with a reference
// box, only when `pick` is on), then the others in their order, without boxes that overlap an
// earlier one by half or more, at most three; empty rather than a single box.
std::vector<Rect> order_candidates(std::optional<Rect> const& reference, bool pick,
                                   std::optional<std::vector<Rect>> const& candidates);

// The first candidate that holds the box's centre; else the one that overlaps it most (IoU of 0.3
// or more, a later one winning a tie); none when no candidate qualifies.
std::optional<std::size_t> pick_candidate_for_bbox(Rect const& box, std::span<Rect const> candidates);

// The boxes in order, each dropped when its IoU with a kept one is 0.5 or more.
std::vector<Rect> dedupe_overlapping_rects(std::vector<Rect> boxes);

// The boxes the user rejected for this target text, compared trimmed and lower-cased.
std::vector<Rect> rects_with_name(std::span<AvoidEntry const> avoid,
                                  std::optional<std::string_view> target_text);

// Intersection over union; none when the boxes share no area (touching edges do not count).
std::optional<double> intersection_over_union(Rect const& a, Rect const& b);

// Where the focus is now: Word's selected range and PowerPoint's first selected shape through their
// automation (never the accessibility focus for them), else the focused element. None without a
// window or when nothing can be read. Blocking: run it on the blocking pool.
std::optional<SelectionReadback> focus_selection_candidates(Windows& windows, A11y& a11y, OfficeAutomation& office,
                                                            std::optional<WindowId> window);

// The same on the blocking pool. The ports must outlive the job.
std::future<std::optional<SelectionReadback>> focus_selection_candidates_job(Windows& windows, A11y& a11y,
                                                                             OfficeAutomation& office,
                                                                             std::optional<WindowId> window);

} // namespace korivane
