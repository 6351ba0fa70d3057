/*
 * Works out which parts of a capture belong to the target's application and paints the rest grey.
 * app_windows_rect picks the area to capture, build_keep_set walks the top-level windows over it
 * and returns the application's uncovered pieces, and grey_outside_rects masks the pixels outside
 * them. The same geometry tells whether a window is fully covered and whether a rectangle can be
 * seen. The covering tests take the window list as topmost first, and that order decides what
 * hides what. No window facts are kept between calls, so two calls can see different stacks.
 */
#include "capture/keep_set.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include <fmt/format.h>

#include "desktop/monitors.h"
#include "desktop/window_eligibility.h"
#include "desktop/window_primitives.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::capture::win" };

// Only this many windows over the capture area are named when the keep-set comes out empty.
constexpr std::size_t MAX_OVERLAPPING_RECORDS = 8;

// Pop-ups smaller than this in either direction never widen the capture area.
constexpr std::int32_t MIN_POPUP_SIDE = 50;

// A window whose frame reaches onto a neighbouring monitor by no more than this (its border, a few
// pixels of a maximised frame) does not span that monitor: its capture stays on one monitor instead
// of reading two for a border's pixels.
constexpr std::int64_t FRAME_EDGE_SLIVER = 8;

// The log line that explains an empty keep-set prints an "extended style" word. Our window facts are
// spelt as the bits a reader of such lines knows: click-through, tool window, and an opacity asked of
// the compositor.
constexpr std::uint32_t STYLE_CLICK_THROUGH = 0x20;
constexpr std::uint32_t STYLE_TOOL_WINDOW = 0x80;
constexpr std::uint32_t STYLE_TRANSLUCENT = 0x80000;
// The "layered flags" word: the window's opacity is in force.
constexpr std::uint32_t LAYERED_ALPHA = 0x2;

// Sides are stored unsigned. Read as signed 32-bit, a side that wrapped below zero (0xFFFFFFFF
// becomes -1) counts as empty in is_empty, and the 64-bit result lets two sides be multiplied
// without overflow.
std::int64_t signed_width(Rect const& r)
{
    return static_cast<std::int32_t>(r.width);
}

std::int64_t signed_height(Rect const& r)
{
    return static_cast<std::int32_t>(r.height);
}

bool is_empty(Rect const& r)
{
    return signed_width(r) <= 0 || signed_height(r) <= 0;
}

bool is_shown(WindowFacts const& facts)
{
    return facts.visible && !facts.minimized;
}

// A window over the capture area, remembered only to explain an empty keep-set.
struct OverlappingWindow {
    std::string title;
    std::uint32_t process_id = 0;
    Rect frame;
    std::uint32_t extended_style = 0;
    bool layered_alpha = false;
    std::uint8_t alpha = 0;
    std::uint32_t layered_flags = 0;
    bool see_through = false;
};

// The bits add up: a click-through window with an opacity set gives 0x20 | 0x80000 = 0x80020.
std::uint32_t extended_style_of(WindowFacts const& facts)
{
    std::uint32_t style = 0;
    if (facts.click_through)
        style |= STYLE_CLICK_THROUGH;
    if (is_tool_window_type(facts.type))
        style |= STYLE_TOOL_WINDOW;
    if (facts.opacity)
        style |= STYLE_TRANSLUCENT;
    return style;
}

// The compositor's 32-bit opacity on the 0..255 scale, rounded to the nearest step.
std::uint8_t alpha_of(std::uint32_t opacity)
{
    // Widened to 64 bits because the product overflows 32. Adding half the divisor rounds to
    // nearest: 0x80000000 gives 128, and 0xFFFFFFFF gives 255.
    return static_cast<std::uint8_t>((std::uint64_t { opacity } * 255 + 0x7FFFFFFF) / 0xFFFFFFFF);
}

OverlappingWindow record_of(WindowFacts const& facts, Rect const& frame, bool see_through)
{
    OverlappingWindow record;
    record.title = title_of(facts, FULL_TITLE_UNITS);
    record.process_id = facts.process_id;
    record.frame = frame;
    record.extended_style = extended_style_of(facts);
    record.layered_alpha = facts.opacity.has_value();
    // Alpha 0 can mean that no opacity was given or that it is fully transparent; layered_alpha
    // tells the two apart.
    record.alpha = facts.opacity ? alpha_of(*facts.opacity) : 0;
    record.layered_flags = facts.opacity ? LAYERED_ALPHA : 0;
    record.see_through = see_through;
    return record;
}

std::string format_overlapping_windows(std::span<OverlappingWindow const> records)
{
    std::vector<std::string> parts;
    for (auto const& r : records) {
        // See-through windows hide nothing in build_keep_set, so they cannot explain why nothing
        // was kept.
        if (r.see_through)
            continue;
        parts.push_back(fmt::format(
            "'{}'(pid {} {}x{}@{},{} ex=0x{:X})", r.title.empty() ? "<untitled>" : r.title, r.process_id,
            signed_width(r.frame), signed_height(r.frame), r.frame.x, r.frame.y, r.extended_style));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string debug_form(std::optional<Rect> const& rect)
{
    return rect ? fmt::format("Some({})", *rect) : std::string { "None" };
}

std::vector<Rect> fallback_keep_set(Windows& windows, WindowId target)
{
    // Without a process the application's other windows cannot be matched, so only the target's
    // own frame is kept, with no windows above cut out of it. It is not clipped to the capture
    // area either; grey_outside_rects does that.
    std::vector<Rect> keep;
    if (auto const frame = window_frame_rect(windows, target))
        keep.push_back(*frame);
    LOG.warn("[capture] target X window has no pid (dead or stale handle) | fallback keep-set: {} rect(s){}",
             keep.size(), keep.empty() ? " -> WHOLE FRAME GREYED" : "");
    return keep;
}

// A window seen where a pointer would land: shown, on this workspace, taking input.
struct StackEntry {
    WindowId id = 0;
    Rect frame;
};

std::vector<StackEntry> hit_testable_stack(Windows& windows)
{
    std::vector<StackEntry> stack;
    // The list's order is carried over unchanged, because visible_at_probes takes the first entry
    // that contains a point as the topmost one.
    for (auto const id : windows.top_level_windows()) {
        auto const facts = windows.facts(id);
        if (!facts || !is_shown(*facts) || facts->cloaked || facts->click_through)
            continue;
        if (auto const frame = window_frame_rect(*facts))
            stack.push_back({ id, *frame });
    }
    return stack;
}

// The bounding box of the monitors the rectangle lies on by more than a frame's edge across both
// axes; when it lies on none that far (a small window), monitors_union_for_rect.
Rect monitors_spanned_by(Displays& displays, Rect const& r)
{
    std::optional<Edges> bounds;
    for (auto const& monitor : displays.monitors()) {
        auto const part = intersect(monitor.rect, r);
        // With monitors 1920 wide side by side, a frame from x = 0 to 1926 reaches 6 pixels onto
        // the second, which is not counted. Both sides of the overlap must exceed the limit.
        if (!part || part->width <= FRAME_EDGE_SLIVER || part->height <= FRAME_EDGE_SLIVER)
            continue;
        auto const e = edges_of(monitor.rect);
        if (!bounds)
            bounds = e;
        else
            bounds = Edges { std::min(bounds->left, e.left), std::min(bounds->top, e.top),
                             std::max(bounds->right, e.right), std::max(bounds->bottom, e.bottom) };
    }
    return bounds ? rect_from_edges(*bounds) : monitors_union_for_rect(displays, r);
}

} // namespace

// The tests on this result go through is_empty, so the no-overlap case relies on a default Rect
// having no area.
Rect intersect_rect(Rect const& a, Rect const& b)
{
    return intersect(a, b).value_or(Rect {});
}

// Cuts each cutter in turn out of all the pieces left so far. The pieces never overlap one
// another, so their areas can be summed. Without cutters the rectangle comes back whole, and when
// it is covered completely the result is empty.
std::vector<Rect> subtract_rects(Rect const& rect, std::span<Rect const> cutters)
{
    std::vector<Rect> pieces { rect };
    for (auto const& cutter : cutters) {
        auto const c = edges_of(cutter);
        std::vector<Rect> next;
        for (auto const& piece : pieces) {
            auto const p = edges_of(piece);
            Edges const overlap { std::max(p.left, c.left), std::max(p.top, c.top),
                                  std::min(p.right, c.right), std::min(p.bottom, c.bottom) };
            // Rectangles that only touch share no area, so `>=` leaves the piece uncut.
            if (overlap.left >= overlap.right || overlap.top >= overlap.bottom) {
                next.push_back(piece);
                continue;
            }
            // Up to four strips surround the hole. A 20 × 20 cutter at (40, 40) in a 100 × 100
            // piece leaves 100 × 40 above, 100 × 40 below and 40 × 20 on each side: 9600 pixels,
            // which is 10000 less 400.
            if (p.top < c.top)
                next.push_back(rect_from_edges({ p.left, p.top, p.right, c.top }));
            if (c.bottom < p.bottom)
                next.push_back(rect_from_edges({ p.left, c.bottom, p.right, p.bottom }));
            // The side strips span only the overlap's height, since the strips above and below
            // already hold the corners.
            if (p.left < c.left)
                next.push_back(rect_from_edges({ p.left, overlap.top, c.left, overlap.bottom }));
            if (c.right < p.right)
                next.push_back(rect_from_edges({ c.right, overlap.top, p.right, overlap.bottom }));
        }
        pieces = std::move(next);
        if (pieces.empty())
            break;
    }
    return pieces;
}

// A window with no opacity set counts as opaque. The limit itself still counts as see-through.
bool is_see_through(WindowFacts const& facts)
{
    return facts.click_through || (facts.opacity && *facts.opacity <= SEE_THROUGH_MAX_OPACITY);
}

// Goes down the stack and collects in `cover` what the windows so far hide. Each window of the
// target's application contributes its part of the capture area minus that cover. The pieces are
// in screen coordinates, lie within capture_rect and do not overlap. An empty result means that
// nothing of the application can be seen there.
std::vector<Rect> build_keep_set(Windows& windows, WindowId target, Rect const& capture_rect)
{
    auto const own_pid = windows.own_process_id();
    auto const target_facts = windows.facts(target);
    auto const target_pid = target_facts ? target_facts->process_id : 0;
    if (target_pid == 0)
        return fallback_keep_set(windows, target);
    auto const key = app_key_of_window(windows, target, target_pid);

    std::vector<Rect> cover;
    std::vector<Rect> keep;
    std::vector<OverlappingWindow> overlapping;
    for (auto const id : windows.top_level_windows()) {
        auto const facts = windows.facts(id);
        if (!facts || !is_shown(*facts))
            continue;
        // This program's own windows are passed over entirely: they neither hide the target nor
        // are kept.
        if (facts->process_id == 0 || facts->process_id == own_pid || facts->cloaked)
            continue;
        auto const see_through = is_see_through(*facts);
        auto const of_target_app = id == target || same_app(windows, key, id, facts->process_id);
        auto const frame = window_frame_rect(*facts);

        // This comes before see-through windows are dropped, so they take up records too. The walk
        // starts at the top, so the first eight are the topmost.
        if (!of_target_app && overlapping.size() < MAX_OVERLAPPING_RECORDS && frame &&
            !is_empty(intersect_rect(*frame, capture_rect)))
            overlapping.push_back(record_of(*facts, *frame, see_through));
        if (see_through || !frame)
            continue;
        auto const visible_part = intersect_rect(*frame, capture_rect);
        if (is_empty(visible_part))
            continue;
        // The cut must come before this window joins the cover, or it would hide itself. If
        // another application covers x 0 to 40 of a 100 × 100 area, a target filling that area
        // keeps x 40 to 100, logged as 60%.
        if (of_target_app)
            std::ranges::move(subtract_rects(visible_part, cover), std::back_inserter(keep));
        // The application's own upper windows hide its lower ones too, so no pixel is kept twice.
        cover.push_back(visible_part);
    }

    if (!keep.empty()) {
        auto const kept_area = std::accumulate(
            keep.begin(), keep.end(), std::int64_t { 0 },
            [](std::int64_t sum, Rect const& r) { return sum + signed_width(r) * signed_height(r); });
        // At least 1, so that a capture area without size cannot cause a division by zero.
        auto const area = std::max<std::int64_t>(1, signed_width(capture_rect) * signed_height(capture_rect));
        LOG.info("[capture] keep-set {} rect(s), {}% of the frame kept | target pid={} bbox={}x{}@{},{}",
                 keep.size(), kept_area * 100 / area, target_pid, signed_width(capture_rect),
                 signed_height(capture_rect), capture_rect.x, capture_rect.y);
    } else {
        auto const over = overlapping.empty() ? std::string { "nothing enumerated above it" }
                                              : format_overlapping_windows(overlapping);
        LOG.warn("[capture] keep-set EMPTY -> WHOLE FRAME GREYED | target pid={} rect={} bbox={}x{}@{},{} | "
                 "topmost over it: {}",
                 target_pid, debug_form(window_frame_rect(*target_facts)), signed_width(capture_rect),
                 signed_height(capture_rect), capture_rect.x, capture_rect.y, over);
    }
    return keep;
}

// Paints in place every pixel outside the kept rectangles. Both `keep` and `frame_rect` are in
// screen coordinates and only the origin is subtracted, never a scale, so one pixel of the frame
// must stand for one unit of the screen.
void grey_outside_rects(RgbaFrame& frame, Rect const& frame_rect, std::span<Rect const> keep)
{
    if (frame.width < 1 || frame.height < 1)
        return;
    std::int64_t const width = frame.width;
    std::int64_t const height = frame.height;
    std::vector<Edges> spans;
    for (auto const& k : keep) {
        auto const e = edges_of(k);
        // Clipped to the frame, so that the painting loops never write outside its pixels.
        // Rectangles wholly outside vanish here.
        Edges const local { std::max<std::int64_t>(0, e.left - frame_rect.x),
                            std::max<std::int64_t>(0, e.top - frame_rect.y),
                            std::min(width, e.right - frame_rect.x),
                            std::min(height, e.bottom - frame_rect.y) };
        if (local.left < local.right && local.top < local.bottom)
            spans.push_back(local);
    }

    auto const paint = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
        for (auto x = from; x < to; ++x)
            frame.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), MASK_GREY);
    };
    if (spans.empty()) {
        for (std::int64_t y = 0; y < height; ++y)
            paint(y, 0, width);
        return;
    }
    // One rectangle that fills the frame leaves nothing to paint, so the row-by-row pass is
    // skipped.
    if (std::ranges::any_of(spans, [&](Edges const& s) {
            return s.left == 0 && s.top == 0 && s.right == width && s.bottom == height;
        }))
        return;

    // The sweep below moves only to the right. With a span at 60 to 80 ahead of one at 10 to 30,
    // it would paint 0 to 60 and grey the second one.
    std::ranges::stable_sort(spans, {}, &Edges::left);
    for (std::int64_t y = 0; y < height; ++y) {
        std::int64_t cursor = 0;
        for (auto const& s : spans) {
            if (y < s.top || y >= s.bottom)
                continue;
            paint(y, cursor, s.left);
            // The maximum handles overlapping spans. For 10 to 30 and 20 to 50 in a row of 100, it
            // paints 0 to 10, nothing between the spans, then 50 to 100.
            cursor = std::max(cursor, s.right);
        }
        paint(y, cursor, width);
    }
}

// Samples the centre and four inset points, and one hit on the window is enough. This is an
// estimate: a window showing only between the probes is reported as not visible.
bool visible_at_probes(Windows& windows, WindowId window, Rect const& rect)
{
    if (is_empty(rect))
        return false;
    auto const w = signed_width(rect);
    auto const h = signed_height(rect);
    // For a 100 × 50 rectangle at the origin the insets are 20 and 10, so the probes are (50, 25),
    // (20, 10), (80, 10), (20, 40) and (80, 40).
    auto const gx = std::max<std::int64_t>(1, w / 5);
    auto const gy = std::max<std::int64_t>(1, h / 5);
    std::int64_t const x = rect.x;
    std::int64_t const y = rect.y;
    Point const probes[] { { x + w / 2, y + h / 2 },
                           { x + gx, y + gy },
                           { x + w - gx, y + gy },
                           { x + gx, y + h - gy },
                           { x + w - gx, y + h - gy } };

    // The window under a point is the topmost one drawn there that takes input, as a pointer click
    // would find it. One read of the stack serves all five probes.
    auto const stack = hit_testable_stack(windows);
    for (auto const& probe : probes) {
        auto const hit =
            std::ranges::find_if(stack, [&](StackEntry const& e) { return contains(e.frame, probe); });
        if (hit != stack.end() && hit->id == window)
            return true;
    }
    return false;
}

// Starts from the target's frame and widens it by the application's other windows that pass the
// filters below. Gives nullopt when the target's facts or frame cannot be read.
std::optional<Rect> app_windows_rect(Windows& windows, Displays& displays, WindowId target)
{
    auto const target_facts = windows.facts(target);
    if (!target_facts)
        return std::nullopt;
    auto const frame = window_frame_rect(*target_facts);
    if (!frame)
        return std::nullopt;
    // With no process to match by, the frame is returned as it is, without clipping to monitors.
    auto const target_pid = target_facts->process_id;
    if (target_pid == 0)
        return frame;
    auto const monitors = monitors_spanned_by(displays, *frame);
    auto const key = app_key_of_window(windows, target, target_pid);
    auto const own_pid = windows.own_process_id();

    auto bounds = edges_of(*frame);
    for (auto const id : windows.top_level_windows()) {
        auto const facts = windows.facts(id);
        if (!facts || !is_shown(*facts) || facts->process_id == own_pid)
            continue;
        if (id != target && !same_app(windows, key, id, facts->process_id))
            continue;
        if (facts->cloaked || is_tool_window_type(facts->type) || facts->click_through ||
            is_skipped_window_type(facts->type))
            continue;
        auto const g = window_frame_rect(*facts);
        if (!g || signed_width(*g) < MIN_POPUP_SIDE || signed_height(*g) < MIN_POPUP_SIDE)
            continue;
        // A window whose root owner is the target counts wherever it lies; other windows of the
        // application must have their centre on the target's monitors.
        if (root_owner(windows, id) != target && !contains(monitors, centre_of(*g)))
            continue;
        // Windows hidden behind others must not widen the area. The target is exempt, as its frame
        // is already in the bounds.
        if (id == target || visible_at_probes(windows, id, *g)) {
            auto const e = edges_of(*g);
            bounds = { std::min(bounds.left, e.left), std::min(bounds.top, e.top),
                       std::max(bounds.right, e.right), std::max(bounds.bottom, e.bottom) };
        }
    }
    auto const united = rect_from_edges(bounds);
    // The monitors are worked out again for the united box, because an owned window may have
    // extended it onto another one. The clip drops edges that hang off the screen; if nothing
    // remains, the plain frame is used.
    auto const kept = intersect_rect(united, monitors_spanned_by(displays, united));
    return is_empty(kept) ? *frame : kept;
}

// True only when build_keep_set finds nothing of the whole application in the area, so another
// visible window of the same application makes it false. A window that is unknown, hidden,
// minimized or without a frame also gives false.
bool is_window_fully_covered(Windows& windows, Displays& displays, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts || !is_shown(*facts))
        return false;
    auto rect = app_windows_rect(windows, displays, window);
    // app_windows_rect reads the facts anew and can fail if the window has closed since; the facts
    // read above still serve.
    if (!rect)
        rect = window_frame_rect(*facts);
    if (!rect)
        return false;
    return build_keep_set(windows, window, *rect).empty();
}

// Leans towards true when there is nothing to judge by: an empty rectangle, no window, no process,
// no frame, or a rectangle outside the frame. Only unreadable facts, a hidden or cloaked window,
// or complete cover gives false.
bool is_rect_visible_in_window(Windows& windows, Rect const& rect, std::optional<WindowId> window)
{
    if (is_empty(rect) || !window)
        return true;
    auto const facts = windows.facts(*window);
    if (!facts || !facts->visible || facts->cloaked)
        return false;
    if (facts->process_id == 0)
        return true;
    auto const frame = window_frame_rect(*facts);
    if (!frame)
        return true;
    auto const shown_part = intersect_rect(rect, *frame);
    if (is_empty(shown_part))
        return true;

    auto const key = app_key_of_window(windows, *window, facts->process_id);
    auto const own_pid = windows.own_process_id();
    std::vector<Rect> cover;
    for (auto const id : windows.top_level_windows()) {
        // Only windows listed before this one lie above it and can cover it.
        if (id == *window)
            break;
        auto const above = windows.facts(id);
        if (!above || !is_shown(*above) || above->process_id == 0)
            continue;
        // A menu or dialog of the same application does not count as cover, unlike in
        // build_keep_set, where it hides the windows below it.
        if (same_app(windows, key, id, above->process_id))
            continue;
        if (above->cloaked || above->process_id == own_pid || is_tool_window_type(above->type))
            continue;
        if (auto const g = window_frame_rect(*above))
            if (auto const c = intersect_rect(*g, shown_part); !is_empty(c))
                cover.push_back(c);
    }
    // Any uncovered piece is enough: a 100 × 20 rectangle covered from x 0 to 90 still leaves 10 ×
    // 20 and counts as visible.
    return !subtract_rects(shown_part, cover).empty();
}

} // namespace korivane
