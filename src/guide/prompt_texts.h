#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "session/session_record.h"

// The user message of a guidance request: the blocks that describe the target window and the
// session, and the three forms of its opening line (new task, reply, continuation). Pure texts: the
// values they are built from are read by the request routine.
namespace korivane {

// Both absent: none; one absent: the other; both present: the two joined with nothing between.
std::optional<std::string> join_context_notes(std::optional<std::string> first,
                                              std::optional<std::string> second);

// With a title line: "\n[Current Window Info]\n", the title line and the pack block; without one
// neither. Then the elements block, the system line, the app state block and the notes as they are:
// each piece brings its own line breaks.
std::string window_info_block(std::optional<std::string> const& title_line, std::string_view pack_block,
                              std::string_view elements_block, std::string_view system_line,
                              std::optional<std::string> const& app_state_block,
                              std::optional<std::string> const& notes);

// Without a session the window-info block itself; with one, the window-info block, the kept notes,
// the planned route and (with `earlier_screens`) the earlier screens, the empty ones left out,
// joined by "\n".
std::string session_context_block(std::string_view window_info, Session const* session, bool earlier_screens,
                                  bool recall);

// The opening line of a new task, the context after a "\n" when there is one, then the language lock.
std::string task_prompt(std::string_view task, std::string_view context,
                        std::optional<std::string_view> language_sample, std::string_view voice_language);

// The reply as typed, the context after a "\n", the restated goal when the goal is not blank, then the
// language lock.
std::string reply_prompt(std::string_view reply, std::string_view context, std::string_view goal,
                         std::optional<std::string_view> language_sample, std::string_view voice_language);

// A completion note ("[User completed: \"…\"]") that quotes a stored step with an expected result
// gets that result and how to compare it appended; with `expected_result` off, or any other text,
// the text is returned as it is.
std::string expand_completion_note(std::string_view text, std::span<GuidanceStep const> plan_steps,
                                   bool expected_result);

// The continuation line (with the note, or the resume line without one), the context after a "\n",
// the restated goal, then the language lock.
std::string continuation_prompt(std::string_view note, std::string_view last_state, std::string_view context,
                                std::string_view goal, std::optional<std::string_view> language_sample,
                                std::string_view voice_language);

// The "[System]" line for an OS name; empty without one. Logs what the model is told.
std::string system_line_for(std::optional<std::string> const& os_name);

// The line for this machine's OS, computed at the first call (once, also under concurrent first
// calls) and kept for the rest of the process.
std::string const& system_line();

} // namespace korivane
