#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_record.h"
#include "session/session_turn.h"

// The prompt blocks that carry a session's memory into each request: the facts the model asked to
// keep, the route it planned, and what the user said on each earlier turn. None of them begins or
// ends with a line break; an empty one is the empty text.
namespace korivane {

// The text with which a correction turn begins: the user pressed the Wrong button.
inline constexpr std::string_view WRONG_BUTTON_TEXT =
    "The user pressed the 'wrong' button on the previous instruction. Re-examine the current screen "
    "carefully "
    "and provide a corrected instruction that resolves the problem.";

// "[Kept notes] …": every kept note with its turn, word for word.
std::string kept_notes_block(Session const& session);

// "[Planned route] …": the plan outline with how far the user has got along it.
std::string planned_route_block(Session const& session);

// "[Earlier screens] …": what the user said on each of the last 40 user and correction turns, with
// the window's title on that turn. `recall_available` names the recall tool in the header.
std::string earlier_screens_block(Session const& session, bool recall_available);

// The user and correction turns of a conversation, in order; these are the turns the earlier
// screens block numbers from 1.
std::vector<std::reference_wrapper<Turn const>> earlier_screen_turns(std::span<Turn const> conversation);

} // namespace korivane
