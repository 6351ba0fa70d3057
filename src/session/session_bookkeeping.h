#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "session/session_record.h"
#include "util/clock.h"

// Growing a session in memory as the conversation goes on. Nothing here writes to disk or fails;
// the caller holds the session (the store's current one) and saves it afterwards.
namespace korivane {

inline constexpr std::size_t MAX_PINNED_TURNS = 5;
inline constexpr std::size_t MAX_KEPT_NOTES = 15;
inline constexpr std::size_t MAX_RECALL_SCREENS = 12;

// The clock's current local time as every session time stamp is written (RFC 3339 with the local
// offset, never "Z").
std::string session_clock_text(Clock const& clock);

// Turns whose role is "user" or "correction": numbers the user turns from 1.
std::uint64_t user_turn_count(Session const& session);

// A new session with a fresh random id; neither current nor saved yet.
Session start_session(std::string task_description, Clock const& clock = SystemClock::instance());

// Appends a turn and stamps last_active_at. A pinned turn may unpin the oldest pinned ones so that
// at most five stay pinned.
void add_turn(Session& session, std::string role, std::string content,
              std::optional<std::string> screenshot_hash, bool pinned,
              Clock const& clock = SystemClock::instance());

// Keeps each new fact (trimmed; blank ones and ones equal to a kept note up to letter case and runs
// of white space are skipped), then cuts the list to its newest fifteen.
void add_kept_notes(Session& session, std::span<std::string const> texts);

// Remembers the picture sent with the current user turn, replacing an earlier one of that turn;
// at most twelve pictures stay. Does nothing before the first user turn or for an empty picture.
void record_turn_entry(Session& session, std::string picture);

// Replaces the outline and keeps the completed count within it.
void set_plan_outline(Session& session, std::vector<std::string> outline);

// Replaces the field by the new text, as given, unless that text is blank.
void assign_if_nonblank(std::string& field, std::string_view new_text);

// These set members of the latest user or correction turn and do nothing when there is none.
void set_last_user_mark(Session& session, StoredMark mark);
void set_last_user_outcome(Session& session, std::optional<std::string> clicked,
                           std::optional<std::string> advanced_by, std::optional<std::string> frame);
// A blank title is stored as none.
void set_last_user_window_title(Session& session, std::optional<std::string_view> title);

// What one answered guide request brought: the user's text and the parts of the model's answer
// that the session keeps.
struct AnsweredRequest {
    std::string_view user_text {};
    // The text is a note the program wrote for the user ("[User completed: …"), not their words.
    bool automatic_note = false;
    std::string_view goal {};
    std::span<std::string const> plan_outline {};
    std::optional<std::uint64_t> plan_completed_count {};
    std::string_view state_summary {};
    std::span<GuidanceStep const> steps {};
    std::optional<std::string_view> window_title {};
    std::span<std::string const> keep {};
};

// What every answer leaves in the session's memory: the goal (trimmed, when not blank and new; the
// change is logged), the outline, the completed count (kept within the outline) and the state
// summary at the current turn count.
void record_answer_memory(Session& session, std::string_view goal, std::span<std::string const> plan_outline,
                          std::optional<std::uint64_t> plan_completed_count, std::string_view state_summary);

// The steps' instructions, one per line: the assistant turn of an answer.
std::string joined_instructions(std::span<GuidanceStep const> steps);

// Stores one answered request: goal, plan, summary, the user turn, the window title, kept facts
// and the assistant turn, in that order.
void record_exchange(Session& session, AnsweredRequest const& answer,
                     Clock const& clock = SystemClock::instance());

// Where a located target lies on the stored picture of the captured area: Miss when nothing was
// located, OffFrame when its box misses the area (or the area is empty), otherwise Hit (or Hint for
// the pointer's hint form) with the box relative to the area, its size raised to at least 1.
PointerState pointer_state_on_frame(std::optional<Rect> const& located, Rect const& captured_area,
                                    bool hint_form = false);

} // namespace korivane
