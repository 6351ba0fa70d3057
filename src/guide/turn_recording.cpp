/*
 * Fills the export record in two stages: a reply is stored as a turn, and a presented step later
 * gets its screenshot, pointer mark and timing. The stages are tied by the id from
 * record_session_turn, a record generation plus a sequence number, which is looked up again under
 * the export_record lock because the turn may have been pruned in between. capture_export_frame
 * takes the picture, and record_step_frame maps screen boxes onto its pixels. The pointer rules
 * are plain functions that return a new state and touch nothing shared.
 */
#include "guide/turn_recording.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "capture/frame_encoding.h"
#include "capture/screen_grab.h"
#include "desktop/monitors.h"
#include "desktop/window_list.h"
#include "desktop/window_primitives.h"
#include "gfx/image_format.h"
#include "guide/flow_context.h"
#include "guide/request_routines.h"
#include "guide/step_record.h"
#include "locator/locate_request.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr log::Target EXPORT_LOG { "korivane_backend_lib::session_export" };

constexpr std::chrono::milliseconds DRAWING_GONE_PAUSE { 33 };

std::int32_t rounded_position(double value)
{
    // std::round takes halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    return saturate_cast<std::int32_t>(std::round(value));
}

std::size_t step_count(std::deque<RecordedTurn> const& turns)
{
    return std::accumulate(turns.begin(), turns.end(), std::size_t { 0 },
                           [](std::size_t sum, RecordedTurn const& turn) { return sum + turn.steps.size(); });
}

// Runs with the export_record lock held and takes target_window inside it. Code that needs both
// locks must keep this order, or two threads could block each other.
void fill_header(FlowContext& flow, ExportHeader& header)
{
    auto target = flow.target_window.lock();
    if (auto const window = target->effective_target()) {
        auto const windows = list_windows(flow.platform.windows.operator*());
        // The window list supplies the program's stem and display name. If the window is not
        // listed, or its display name is empty, the title stands in for the name.
        auto const entry = std::find_if(windows.begin(), windows.end(),
                                        [&](WindowInfo const& info) { return info.hwnd == *window; });
        if (entry != windows.end()) {
            header.exe_stem = entry->exe_stem;
            if (!entry->display_name.empty())
                header.app_display_name = entry->display_name;
        }
        if (!header.app_display_name)
            header.app_display_name = window_title(*flow.platform.windows, *window);
        header.window_title = window_title(*flow.platform.windows, *window);
    }
    // Copied even without a target window. The caller fills the header again on each turn until it
    // has an app name, so these follow the latest answer until then.
    header.provider = target->last_answer_provider;
    header.model = target->last_answer_model;
}

// Moves the box to the frame's origin, then scales it. With a frame at x 1920 and sx 0.5, a box at
// x 2020 that is 101 wide lands at (2020 - 1920) * 0.5 = 50 with a width of 50.5, rounded to 51.
std::optional<MarkBox> box_on_picture(Rect const& box, Rect const& frame, double sx, double sy,
                                      std::uint32_t width, std::uint32_t height)
{
    // Held in 64 bits so that the sums px + pw and py + ph below cannot overflow.
    std::int64_t const px = rounded_position((box.x - static_cast<double>(frame.x)) * sx);
    std::int64_t const py = rounded_position((box.y - static_cast<double>(frame.y)) * sy);
    std::int64_t const pw = rounded_position(box.width * sx);
    std::int64_t const ph = rounded_position(box.height * sy);
    // Touching an edge is not enough: a box whose right side falls on 0 is off the picture. A box
    // that overlaps in part is kept whole, not clipped, so its x or y may be negative.
    if (!(py < height && px < width && px + pw > 0 && py + ph > 0))
        return std::nullopt;
    // A thin box on the picture keeps at least one pixel each way, so there is still something to
    // mark.
    return MarkBox { static_cast<std::int32_t>(px), static_cast<std::int32_t>(py),
                     static_cast<std::int32_t>(std::max<std::int64_t>(pw, 1)),
                     static_cast<std::int32_t>(std::max<std::int64_t>(ph, 1)) };
}

// Measures how much of the picture's bottom lies below the monitor's work area, in picture pixels.
// For a frame 1080 high whose work area ends at 1040, shown 540 high, that is 40 * 540 / 1080 =
// 20.
std::uint32_t caption_bottom_inset(Displays& displays, Rect const& frame, std::uint32_t height)
{
    auto const monitors = displays.monitors();
    // The centre of the frame picks the monitor, so a frame that spans two uses the nearer one.
    auto const monitor = nearest_monitor(monitors, frame.x + static_cast<std::int64_t>(frame.width) / 2,
                                         frame.y + static_cast<std::int64_t>(frame.height) / 2);
    if (!monitor)
        return 0;
    auto const work = edges_of(monitor_work_area(monitor->rect, displays.work_area()));
    std::int64_t const frame_bottom = static_cast<std::int64_t>(frame.y) + frame.height;
    std::int64_t const work_bottom = work.top + std::max<std::int64_t>(work.bottom - work.top, 0);
    // A frame that ends above the bottom of the work area gives 0, not a negative inset.
    auto const below = std::max<std::int64_t>(0, frame_bottom - work_bottom);
    double const inset =
        std::round(static_cast<double>(below) * height / std::max<std::uint32_t>(frame.height, 1));
    return saturate_cast<std::uint32_t>(inset);
}

} // namespace

void prune_export_turns(std::deque<RecordedTurn>& turns)
{
    // Turns of 20, 8 and 5 steps add up to 33, so the first goes and 13 remain. A single turn of
    // 40 steps stays, since the last one is never dropped.
    while (turns.size() > 1 && step_count(turns) >= EXPORT_STEP_LIMIT)
        turns.pop_front();
}

RecordedTurnId record_session_turn(FlowContext& flow, UserInputRecord input,
                                   std::span<GuidanceStep const> steps, bool needs_input)
{
    RecordedTurn turn;
    turn.first_instruction = steps.empty() ? std::string {} : steps.front().instruction;
    {
        auto target = flow.target_window.lock();
        turn.goal = target->last_goal;
        turn.state_summary = target->last_state_summary;
        // Three separate tries, as the session summary read does: a busy router leaves them empty.
        auto const session_field = [&](auto read) {
            // Only a try, because target_window is held here: waiting for the router would stall
            // everyone who needs the target. The value is copied out before the router lock ends.
            std::unique_lock router(flow.router_lock, std::try_to_lock);
            auto const* session = router ? flow.router.session_store.current_session() : nullptr;
            return session ? std::optional(read(*session)) : std::nullopt;
        };
        turn.task_description = session_field([](Session const& s) { return s.task_description; });
        turn.plan_outline = session_field([](Session const& s) { return s.plan_outline; });
        turn.plan_completed_count =
            session_field([](Session const& s) { return s.plan_completed_count; }).value_or(0);
    }
    turn.steps = recorded_steps_from_guidance(steps);
    turn.needs_input = needs_input;
    turn.user_input = std::move(input);

    // Taken after the target_window scope has closed, because fill_header locks the target again.
    auto record = flow.export_record.lock();
    if (!record->header.app_display_name)
        fill_header(flow, record->header);
    turn.seq = ++record->turn_counter;
    RecordedTurnId const id { record->generation, turn.seq };
    record->turns.push_back(std::move(turn));
    // The new turn is at the back and pruning works from the front, so the returned id is valid at
    // this point.
    prune_export_turns(record->turns);
    return id;
}

// The result points into the record: use it only under the record's lock, and not after turns have
// been pruned.
RecordedStep* find_recorded_step(ExportRecord& record, RecordedStepRef const& ref)
{
    // Without this test, a reference from an earlier generation could match a later turn that has
    // the same sequence number.
    if (ref.turn.generation != record.generation)
        return nullptr;
    auto const turn = std::find_if(record.turns.begin(), record.turns.end(),
                                   [&](RecordedTurn const& t) { return t.seq == ref.turn.seq; });
    if (turn == record.turns.end() || ref.index >= turn->steps.size())
        return nullptr;
    return &turn->steps[ref.index];
}

bool has_recorded_step(Guarded<ExportRecord>& record, RecordedStepRef const& ref)
{
    // The temporary lock lasts until the end of this expression, so the answer is true only for
    // that moment. Code that writes to the step has to look it up again under its own lock.
    return find_recorded_step(*record.lock(), ref) != nullptr;
}

std::optional<ExportFrame> capture_export_frame(FlowContext& flow,
                                                std::optional<Rect> const& last_capture_rect)
{
    flow.tracking.tracker.clear_tracked_pointer();
    if (auto update = flow.tracking.overlay.make_update(OverlayKind::none, std::nullopt, std::nullopt,
                                                        std::nullopt, {}))
        (void)flow.tracking.overlay.emit_update(std::move(*update));
    // Gives the screen time to show the cleared overlay; without the pause the old drawing could
    // still be in the picture.
    std::this_thread::sleep_for(DRAWING_GONE_PAUSE);

    auto& displays = *flow.platform.displays;
    std::optional<Rect> area;
    // If no monitor is found for the last capture, its own rectangle is grabbed instead.
    if (last_capture_rect)
        area = monitor_for_rect(displays, *last_capture_rect).value_or(*last_capture_rect);
    else if (auto const monitors = list_monitor_rects(displays); !monitors.empty())
        area = monitors.front();
    if (!area)
        return std::nullopt;
    auto frame = capture_rect(displays, *flow.platform.screen_grabber, *area);
    if (!frame) {
        EXPORT_LOG.warn("[export] frame capture failed: {}", frame.error().render());
        return std::nullopt;
    }
    auto jpeg = encode_session_frame(std::move(*frame));
    if (!jpeg) {
        EXPORT_LOG.warn("[export] frame capture failed: {}", jpeg.error().render());
        return std::nullopt;
    }
    // The rectangle stays in screen units. record_step_frame compares it with the JPEG's own size
    // to get the scale, so the picture may be smaller than the area it shows.
    return ExportFrame { std::move(*jpeg), *area };
}

PointerState pointer_on_frame(std::optional<Rect> const& box, Rect const& frame, std::uint32_t width,
                              std::uint32_t height, bool hint_shown)
{
    if (!box)
        return PointerMiss {};
    // An empty frame would make the scale below a division by zero.
    if (frame.width == 0 || frame.height == 0)
        return PointerOffFrame {};
    double const sx = static_cast<double>(width) / frame.width;
    double const sy = static_cast<double>(height) / frame.height;
    auto const rect = box_on_picture(*box, frame, sx, sy, width, height);
    if (!rect)
        return PointerOffFrame {};
    if (hint_shown)
        return PointerHint { *rect };
    return PointerHit { *rect };
}

PointerState merge_pointer(PointerState const& stored, PointerState const& fresh)
{
    auto const fresh_rect = [&]() -> std::optional<MarkBox> {
        if (auto const* hit = std::get_if<PointerHit>(&fresh))
            return hit->rect;
        if (auto const* hint = std::get_if<PointerHint>(&fresh))
            return hint->rect;
        return std::nullopt;
    }();
    // With no box stored yet, the fresh state wins whatever it is, even another miss.
    bool const stored_empty =
        std::holds_alternative<PointerMiss>(stored) || std::holds_alternative<PointerOffFrame>(stored);
    if (stored_empty)
        return fresh;
    if (!fresh_rect)
        return stored;
    // A correction still waiting for a box takes the fresh one: A rejected, then a hit or hint at
    // B, becomes A rejected with B accepted.
    if (auto const* corrected = std::get_if<PointerCorrected>(&stored); corrected && !corrected->accepted)
        return PointerCorrected { corrected->rejected, *fresh_rect };
    return fresh;
}

PointerState reject_shown_pointer(PointerState const& stored)
{
    if (auto const* hit = std::get_if<PointerHit>(&stored))
        return PointerCorrected { hit->rect, std::nullopt };
    if (auto const* hint = std::get_if<PointerHint>(&stored))
        return PointerCorrected { hint->rect, std::nullopt };
    // A rejected with B accepted becomes B rejected, and A is forgotten. A correction without an
    // accepted box has nothing on show to reject, so it falls through unchanged.
    if (auto const* corrected = std::get_if<PointerCorrected>(&stored); corrected && corrected->accepted)
        return PointerCorrected { *corrected->accepted, std::nullopt };
    return stored;
}

void reject_recorded_pointer(Guarded<ExportRecord>& record, RecordedStepRef const& step)
{
    // The lookup and the change share one lock, so the turn cannot be pruned between them.
    auto locked = record.lock();
    if (auto* recorded = find_recorded_step(*locked, step))
        recorded->pointer = reject_shown_pointer(recorded->pointer);
}

void record_step_frame(Guarded<ExportRecord>& record, Displays& displays, RecordedStepRef const& ref,
                       ExportFrame frame, PresentedMark const& mark)
{
    // Read from the JPEG itself, since the picture's size need not equal that of the screen
    // rectangle.
    auto const size = claimed_image_size(frame.jpeg);
    if (!size) {
        LOG.warn("[export] could not read back frame dims: {}", "not a readable JPEG header");
        return;
    }
    auto const width = size->width;
    auto const height = size->height;
    auto const& f = frame.rect;

    std::optional<Rect> app_crop;
    if (mark.last_capture_rect && f.width != 0 && f.height != 0) {
        double const sx = static_cast<double>(width) / f.width;
        double const sy = static_cast<double>(height) / f.height;
        // The crop is in picture pixels, like the pointer box. A last capture that lies outside
        // this frame leaves app_crop empty.
        if (auto const crop = box_on_picture(*mark.last_capture_rect, f, sx, sy, width, height))
            app_crop = Rect { (*crop)[0], (*crop)[1], static_cast<std::uint32_t>((*crop)[2]),
                              static_cast<std::uint32_t>((*crop)[3]) };
    }
    auto const pointer = pointer_on_frame(mark.box, f, width, height, mark.hint_shown);
    // Picture pixels per screen pixel, times the monitor's scale: a 2560 wide frame stored 1280
    // wide on a monitor scaled 1.5 gives 0.5 * 1.5 = 0.75.
    float const mark_scale =
        static_cast<float>(static_cast<double>(width) / std::max<std::uint32_t>(f.width, 1)) *
        monitor_scale_at(displays, f);
    auto const inset = caption_bottom_inset(displays, f, height);

    // Locked only now, after the size, boxes and monitor values are worked out, so the record is
    // held just for the store.
    auto locked = record.lock();
    auto* recorded = find_recorded_step(*locked, ref);
    if (!recorded)
        return;
    auto& step = *recorded;
    // Without a trace, the step keeps the time and decision it already has.
    if (mark.trace) {
        step.total_ms = mark.trace->elapsed_ms;
        step.decision = format_final_decision(mark.trace->final_decision);
    }
    step.frame = std::move(frame.jpeg);
    step.app_crop = app_crop;
    step.frame_width = width;
    step.frame_height = height;
    step.overlay_kind = std::string(to_wire(mark.kind));
    // Merged, not overwritten, so that a later miss does not erase a box found earlier.
    step.pointer = merge_pointer(step.pointer, pointer);
    // A scale that is zero, negative or not finite is ignored, and the step keeps its earlier
    // value.
    if (std::isfinite(mark_scale) && mark_scale > 0)
        step.mark_scale = mark_scale;
    step.caption_bottom_inset = inset;
}

} // namespace korivane
