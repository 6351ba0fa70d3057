#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ai/types.h"
#include "gfx/geometry.h"
#include "guide/flow_state.h"
#include "locator/locate_trace.h"
#include "platform/displays.h"
#include "router/ai_router.h"
#include "session/session_turn.h"
#include "tracking/overlay_payload.h"
#include "util/guarded.h"

// The session export's record of what the user saw, turn by turn: one turn per model reply with
// steps, and, once a step is presented, its clean screenshot and where the pointer stood on it.
namespace korivane {

struct FlowContext;

// Turns are dropped from the front while their steps add up to this many (the newest stays).
inline constexpr std::size_t EXPORT_STEP_LIMIT = 31;

// A clean screenshot for the export: JPEG bytes and the screen rectangle they show.
struct ExportFrame {
    std::vector<std::uint8_t> jpeg;
    Rect rect;

    bool operator==(ExportFrame const&) const = default;
};

// One step of a recorded turn: where a presented step's screenshot and pointer mark belong.
struct RecordedStepRef {
    RecordedTurnId turn;
    std::size_t index = 0;

    bool operator==(RecordedStepRef const&) const = default;
};

// Appends the reply's turn, fills the export header on the first turn that has a target window,
// and prunes the oldest turns; the turn's identity. Only tries the router lock; the caller must not
// hold the target-window lock.
RecordedTurnId record_session_turn(FlowContext& flow, UserInputRecord input,
                                   std::span<GuidanceStep const> steps, bool needs_input);

// The recorded step, while its turn is still in the record (not dropped, the record not emptied
// since) and has a step at that place.
RecordedStep* find_recorded_step(ExportRecord& record, RecordedStepRef const& ref);
bool has_recorded_step(Guarded<ExportRecord>& record, RecordedStepRef const& ref);

// Drops turns from the front while more than one is kept and their steps add up to the limit.
void prune_export_turns(std::deque<RecordedTurn>& turns);

// Clears the drawing, waits 33 ms on the calling thread and captures the monitor of the last
// capture (the first monitor without one), encoded as a session frame. None on failure (logged) or
// without monitors.
std::optional<ExportFrame> capture_export_frame(FlowContext& flow,
                                                std::optional<Rect> const& last_capture_rect);

// What a step's presentation leaves for its record.
struct PresentedMark {
    std::optional<Rect> box;
    OverlayKind kind = OverlayKind::none;
    bool hint_shown = false;
    // The trace of the locate that ran, if one did.
    LocateTrace const* trace = nullptr;
    std::optional<Rect> last_capture_rect;
};

// Stores the frame and the pointer mark into that recorded step; nothing when the record no longer
// holds it or the frame's size cannot be read.
void record_step_frame(Guarded<ExportRecord>& record, Displays& displays, RecordedStepRef const& step,
                       ExportFrame frame, PresentedMark const& mark);

// A stored pointer and a fresh one: a correction keeps its rejected box and takes the first
// accepted one; a hit or hint is never replaced by a miss or an off-frame mark.
PointerState merge_pointer(PointerState const& stored, PointerState const& fresh);

// The stored pointer once the user said it points at the wrong thing: a hit or hint becomes a
// correction that rejects its box; a correction that had accepted a box rejects that box instead;
// anything else stays.
PointerState reject_shown_pointer(PointerState const& stored);

// Marks the pointer of that recorded step as rejected; nothing when the record no longer holds it.
void reject_recorded_pointer(Guarded<ExportRecord>& record, RecordedStepRef const& step);

// The box in the pixels of a picture of width × height showing the frame rectangle: miss without a
// box, off_frame when it misses the picture (or the frame is empty), else hit or hint.
PointerState pointer_on_frame(std::optional<Rect> const& box, Rect const& frame, std::uint32_t width,
                              std::uint32_t height, bool hint_shown);

} // namespace korivane
