#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "desktop/held_keys.h"
#include "desktop/window_identity.h"
#include "diag_log/full_frame_ring.h"
#include "guide/flow_state.h"
#include "platform/windows.h"
#include "router/ai_router.h"
#include "router/router_lock.h"
#include "session/session_store.h"
#include "tracking/last_click.h"
#include "util/clock.h"

// The small routines the guidance commands share around a request: what goes into the user message
// besides the opening line, the session summary read, starting a session, the click feed, the
// failed-try note, the trace's application name and the caption of a full-screen scope.
namespace korivane {

// How old a click may be and still be reported to the model.
inline constexpr std::chrono::seconds CLICK_REPORT_MAX_AGE { 120 };

// The packs, learned notes and application adapters, as far as the prompt and the click feed use
// them. Each hook is optional: left empty, its piece is empty and its bookkeeping does nothing.
struct PromptHooks {
    // The active pack's guide block for a window title (the first pack, in load order, whose title
    // pattern matches); empty when none matches.
    std::function<std::string(std::string_view title)> pack_block;
    // The learned notes for the application, the query and the session id; taken under the learned
    // notes' own lock.
    std::function<std::string(WindowIdentity const& identity, std::string_view query,
                              std::string_view session_id)>
        learned_block;
    // The application adapter's state block for the window, if it has one.
    std::function<std::optional<std::string>(std::optional<WindowId> window)> app_state_block;
    // Clicks handed to the learned notes (oldest first, possibly none), with today's date.
    std::function<void(WindowIdentity const& identity, std::vector<ClickRecord> const& clicks)> record_clicks;
    // A step presented and whether it was located.
    std::function<void(WindowIdentity const& identity, std::optional<std::string> const& target_text,
                       bool located, std::optional<std::string> const& detail)>
        record_failed_try;
};

// The current session's goal, outline and completed count, each by one attempt on the router lock
// that never waits: a busy lock or no session gives the empty text, the empty list and 0.
std::string peek_session_goal(RouterLock& router_lock, AiRouter const& router);
std::vector<std::string> peek_session_plan_outline(RouterLock& router_lock, AiRouter const& router);
std::uint64_t peek_session_plan_completed(RouterLock& router_lock, AiRouter const& router);

// The model that answered: the one the hosted relay reported for its last request, else the
// configured provider's model. Hold the router lock.
std::string answering_model(AiRouter& router);

// Keeps the request's model frame (JPEG bytes) in the full-frame ring that the chat's full-size view
// reads, replacing an entry of the same request.
void store_chat_frame(FullFrameRing& ring, std::string request_id, std::vector<std::uint8_t> jpeg);

// A new session for the task, kept (as a copy) as the store's current session, dropping any previous
// current one; the previous session stays on disk as it was saved.
Session begin_session(SessionStore& store, std::string task, Clock const& clock = SystemClock::instance());

// The clicks recorded after the cursor go to the learned notes, and the cursor moves to the newest.
// Every click is handed over at most once.
void feed_recent_clicks(ClickCursor& click_cursor, LastClickState const& clicks, PromptHooks const& hooks,
                        WindowIdentity const& identity);
// The same clicks are passed over: the correction flow neither reports nor learns them.
void skip_recent_clicks(ClickCursor& click_cursor, LastClickState const& clicks);

// Records a presented step with the learned notes; nothing without an identity.
void note_failed_try(PromptHooks const& hooks, std::optional<WindowIdentity> const& identity,
                     GuidanceStep const& step, bool located, std::optional<std::string> const& detail);

// The executable's stem ("gedit"), or its whole name when it has no valid stem; none without a window
// or when the window cannot be read.
std::optional<std::string> trace_app_name(Windows& windows, std::optional<WindowId> window);

// The caption of a full-screen scope: "Screen" for one screen, "Entire desktop" otherwise.
std::string_view screen_scope_label(std::optional<Rect> const& scope_monitor);

// Watches the window's process for clicks and returns the note of a click at most 120 s old, when
// `report` says the request may carry it; a new task (report false) only logs it.
std::optional<std::string> click_report_note(Windows& windows, LastClickState& clicks,
                                             std::optional<WindowId> window, bool report);

// The adapter's state block, timed in the log when there is one.
std::optional<std::string> collect_app_state_block(PromptHooks const& hooks, std::optional<WindowId> window,
                                                   Clock const& clock = SystemClock::instance());

// The active pack's block for the window's title, followed by the learned notes for its application.
std::string pack_and_learned_block(Windows& windows, PromptHooks const& hooks, WindowId window,
                                   std::string_view query, std::string_view session_id);

// What the window-info block is built from, beside the request's own facts.
struct PromptSources {
    Windows& windows;
    LastClickState& clicks;
    ClickCursor& click_cursor;
    HeldComboCache& held_combos;
    PromptHooks const& hooks;
    Clock const& clock = SystemClock::instance();
};

struct WindowInfoRequest {
    std::string_view text;
    bool is_reply = false;
    bool continuation = false;
    // The window the capture showed; none for a screen or the whole desktop.
    std::optional<WindowId> target_window {};
    Session const* session = nullptr;
    std::span<ScreenElement const> elements {};
    bool has_elements = false;
    std::optional<Rect> captured_rect {};
    bool list_states = true;
};

// The window-info block of a guide request: title line, pack block, screen elements, system line,
// app state block and the click and held-keys notes (neither for a new task). Feeds the clicks
// since the last request to the learned notes on the way.
std::string assemble_window_info_block(PromptSources const& sources, WindowInfoRequest const& request);

// The inputs of the user message's three forms.
struct UserMessageInputs {
    std::string_view text;
    bool is_reply = false;
    bool continuation = false;
    // The session-context block.
    std::string_view context {};
    // The current session's goal; empty without a session.
    std::string_view goal {};
    std::optional<std::string_view> language_sample {};
    std::string_view voice_language {};
    // Copied under the target-window lock.
    std::span<GuidanceStep const> plan_steps {};
    bool expected_result = false;
    std::string_view last_state_summary {};
};

// A reply, a new task, or else (empty text, a continuation, a reply with nothing to say) the
// continuation with its completion note expanded.
std::string build_user_message(UserMessageInputs const& inputs);

} // namespace korivane
