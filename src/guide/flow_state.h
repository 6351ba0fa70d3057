#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "gfx/geometry.h"
#include "guide/pending_candidates.h"
#include "guide/step_record.h"
#include "guide/step_response.h"
#include "platform/windows.h"
#include "prompt/rejected_steps.h"
#include "tracking/context_cache.h"
#include "tracking/last_click.h"
#include "tracking/overlay_payload.h"

// The state blocks that the guidance flows and the target-window commands share. Each sits behind
// its own short lock in the application state; the lock order is written beside that state.
namespace korivane {

// A turn of the export record: the record's generation (it moves on whenever the record is emptied
// for another session, whose turns are numbered from 1 again) and the turn's number in it.
struct RecordedTurnId {
    std::uint64_t generation = 0;
    std::uint64_t seq = 0;

    bool operator==(RecordedTurnId const&) const = default;
};

// Which window guidance works on, and what the last answer left for the next request.
struct TargetWindowState {
    // The window in front as last seen while nothing was pinned (pinning sets it too).
    std::optional<WindowId> followed_hwnd;
    // The window the user pinned; absent while following or in full-screen scope.
    std::optional<WindowId> pinned_hwnd;
    // The effective target at the last refresh, to tell a change.
    std::optional<WindowId> last_target_hwnd;
    // The whole screen is the target: one monitor (`full_screen_monitor`) or, without it, the whole
    // virtual desktop. `followed_hwnd` is still kept up to date meanwhile.
    bool full_screen = false;
    std::optional<Rect> full_screen_monitor;

    std::optional<PendingCandidates> pending_candidates;

    // The current plan as last answered, and the steps the user marked wrong in it.
    std::vector<GuidanceStep> plan_steps;
    // The export record's turn of the answer that left the plan: its steps' screenshots and pointer
    // marks go there and nowhere else. None while that answer was not recorded (the export was off,
    // or the router busy, as it came).
    std::optional<RecordedTurnId> plan_turn;
    // Moves on with every plan put in place, so that a turn recorded for one plan is never given to
    // a plan that replaced it meanwhile.
    std::uint64_t plan_serial = 0;
    std::vector<RejectedStep> rejected_steps;
    std::optional<std::string> current_session_id;
    // The id of the last guidance request (a version-4 UUID).
    std::optional<std::string> previous_request_id;
    // The element list sent with the last request, shared with whoever still reads it.
    std::shared_ptr<std::vector<ScreenElement> const> element_snapshot;
    // How the captured window looked when that list was read (its grey grid, the capture's time and
    // the window), so that stepping through the plan can tell whether the list still holds.
    std::optional<ScreenCells> element_snapshot_cells;
    std::chrono::steady_clock::time_point element_snapshot_taken_at {};
    std::optional<WindowId> element_snapshot_window;

    // What the last answer said, reused by the next request and by stepping through the plan.
    std::string last_goal;
    std::string last_state_summary;
    std::string last_answer_provider;
    // The model that gave the last answer, kept with the provider for the export's header.
    std::optional<std::string> last_answer_model;
    bool last_needs_input = false;
    // The screen area the last request's frame showed.
    std::optional<Rect> last_frame_rect;
    // A text of the user's, from which the prompt's language lock is built.
    std::optional<std::string> language_sample;

    // The step on show: the index of the step the last answer or Next put on the screen, and a count
    // that moves on whenever another step (or another plan) takes its place, so that a local retry
    // that began for one step can tell that it is no longer the one on show.
    std::uint64_t shown_step_index = 0;
    std::uint64_t shown_step_serial = 0;
    // Moves on whenever the pointer and caption are cleared (Cancel, Clear), so that a local retry
    // that began before draws nothing after the user took the drawing away.
    std::uint64_t pointer_cleared_serial = 0;

    // The last reply that put a step on show, with the two counts as they stood then: a panel page
    // that starts again (its web process ended) takes up the step from it while that step is still
    // the one on show. Kept by remember_shown_reply (guide/step_takeup.h).
    struct ShownReply {
        StepResponse reply;
        std::uint64_t shown_step_serial = 0;
        std::uint64_t pointer_cleared_serial = 0;
    };
    std::optional<ShownReply> shown_reply;

    // The pinned window, else the followed one.
    std::optional<WindowId> effective_target() const { return pinned_hwnd ? pinned_hwnd : followed_hwnd; }

    void show_step(std::uint64_t index)
    {
        shown_step_index = index;
        ++shown_step_serial;
    }

    // Puts another plan (or none) in place, with its first step on show and no recorded turn yet;
    // the plan's serial, for `set_plan_turn`.
    std::uint64_t replace_plan(std::vector<GuidanceStep> steps)
    {
        plan_steps = std::move(steps);
        plan_turn.reset();
        show_step(0);
        return ++plan_serial;
    }

    // The turn recorded for the plan of that serial, unless another plan has taken its place.
    void set_plan_turn(std::uint64_t serial, RecordedTurnId turn)
    {
        if (serial == plan_serial)
            plan_turn = turn;
    }
};

// The last step drawing on the overlay, drawn again when the user shows the pointer again.
struct LastOverlay {
    std::optional<WindowId> window;
    std::optional<std::string> text;
    std::optional<Rect> bbox;
    std::optional<Rect> ai_bbox;
    OverlayKind kind = OverlayKind::none;

    bool operator==(LastOverlay const&) const = default;
};

// The 32 × 32 grey grid of the effective target taken after the last shown step, against which the
// panel asks whether the screen changed; absent until a step was shown or after a failed capture.
using ScreenBaseline = std::optional<ScreenCells>;

// The sequence number of the newest recorded click already handed to the learned notes, behind a
// short lock of its own: reading the clicks after it and moving it past them is one step, so two
// requests at once never hand the same clicks over twice.
class ClickCursor {
public:
    // The clicks recorded after the cursor, oldest first; the cursor moves to the newest of them.
    std::vector<ClickRecord> take_new(LastClickState const& clicks)
    {
        std::lock_guard lock(m_mutex);
        auto recent = clicks.clicks_since(m_seen);
        if (!recent.empty())
            m_seen = std::max(m_seen, recent.back().sequence);
        return recent;
    }

    std::uint64_t position() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_seen = 0;
};

// What started a recorded turn.
struct UserInputRecord {
    UserInputKind kind = UserInputKind::task;
    std::optional<std::string> text;
    // The user typed the text (rather than picking a suggestion or pressing a button).
    bool typed = false;
    std::optional<std::string> reason;

    bool operator==(UserInputRecord const&) const = default;
};

// One model reply with steps, as the session export shows it.
struct RecordedTurn {
    std::string first_instruction;
    std::string goal;
    // The reply's state summary.
    std::string state_summary;
    std::optional<std::string> task_description;
    std::optional<std::vector<std::string>> plan_outline;
    std::vector<RecordedStep> steps;
    std::uint64_t plan_completed_count = 0;
    bool needs_input = false;
    UserInputRecord user_input;
    // The turn counter after it was raised for this turn: 1 for the first turn of a session.
    std::uint64_t seq = 0;
};

// Which application the exported session is about; set with the first recorded turn.
struct ExportHeader {
    std::optional<std::string> app_display_name;
    std::optional<std::string> exe_stem;
    // Absent until a turn recorded them; a window without a title or a provider named by an empty
    // setting is the empty text.
    std::optional<std::string> window_title;
    std::optional<std::string> provider;
    // The model that answered, kept for the export like the provider.
    std::optional<std::string> model;
};

// The exportable record of the current session: its recent turns (newest at the back, kept small by
// dropping the oldest), the turn counter and the header, all behind one lock.
struct ExportRecord {
    std::deque<RecordedTurn> turns;
    std::uint64_t turn_counter = 0;
    // Raised whenever the record is emptied for another session, whose turns are numbered from 1
    // again: a turn is known by this and its number together.
    std::uint64_t generation = 0;
    ExportHeader header;
};

} // namespace korivane
