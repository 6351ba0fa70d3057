/*
 * Turns what a session remembers into prompt text: kept notes, progress along the planned route,
 * and what the user said on earlier turns. Each block is built afresh from the session and changes
 * nothing in it, so the blocks can be asked for in any order. The earlier-turns block first
 * filters the conversation, then reduces each listed turn to a short quotation. Line breaks are
 * put in front of rows rather than after them, which keeps the end of a block free of one.
 */
#include "prompt/session_memory.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::size_t LISTED_TURNS = 40;
constexpr std::size_t SAID_CHARS = 80;
constexpr std::string_view NOTE_MARKER = "User note: ";
constexpr std::string_view WRONG_MARK = "\u2717 Wrong";

// What the user said on a turn, as the earlier screens block shows it: a correction by its note,
// or as a bare Wrong when it carries none.
std::string said_on_turn(Turn const& turn)
{
    bool const is_correction = turn.role == "correction";
    // The search runs from the end, so the text after the last marker is the note. A blank note
    // falls through to the checks below, as if there were no marker.
    if (auto const at = turn.content.rfind(NOTE_MARKER); at != std::string::npos) {
        auto const note = unicode::trim(std::string_view(turn.content).substr(at + NOTE_MARKER.size()));
        if (!note.empty()) {
            if (is_correction)
                return fmt::format("{}: {}", WRONG_MARK, note);
            // Only corrections are reduced to their note; another turn that contains the marker is
            // shown whole.
            return turn.content;
        }
    }
    // A correction with other wording and no note is not collapsed, so its own text still reaches
    // the model.
    if (is_correction && turn.content.starts_with(WRONG_BUTTON_TEXT))
        return std::string(WRONG_MARK);
    return turn.content;
}

} // namespace

std::string kept_notes_block(Session const& session)
{
    if (session.kept.empty())
        return {};
    std::string block = "[Kept notes] Facts kept on earlier turns of this session, word for word:";
    for (auto const& note : session.kept)
        fmt::format_to(std::back_inserter(block), "\n- (turn {}) {}", note.turn, note.text);
    return block;
}

std::string planned_route_block(Session const& session)
{
    auto const milestones = session.plan_outline.size();
    if (milestones == 0)
        return {};
    // Capped so that a stored count larger than the outline cannot claim more milestones done than
    // exist.
    auto const done = std::min<std::uint64_t>(session.plan_completed_count, milestones);
    auto block =
        fmt::format("[Planned route] The plan_outline you set earlier, as the user sees it: {} of {} done.",
                    done, milestones);
    for (std::size_t k = 1; k <= milestones; ++k) {
        // With 5 milestones and 2 done, rows 1 and 2 are marked done, row 3 current, and 4 and 5
        // get no mark. Once all are done, no row is current.
        std::string_view const mark = k <= done ? " (done)" : (k == done + 1 ? " (current)" : "");
        fmt::format_to(std::back_inserter(block), "\n{}. {}{}", k, session.plan_outline[k - 1], mark);
    }
    return block;
}

std::vector<std::reference_wrapper<Turn const>> earlier_screen_turns(std::span<Turn const> conversation)
{
    // The entries refer to the caller's turns instead of copying them, so the conversation must
    // outlive the list and must not be resized while it is in use.
    std::vector<std::reference_wrapper<Turn const>> turns;
    for (auto const& turn : conversation) {
        if (turn.role == "user" || turn.role == "correction")
            turns.emplace_back(turn);
    }
    return turns;
}

std::string earlier_screens_block(Session const& session, bool recall_available)
{
    auto const turns = earlier_screen_turns(session.conversation);
    if (turns.empty())
        return {};

    std::string block =
        recall_available
            ? "[Earlier screens] Screenshots from earlier turns of this session; recall(turn) shows one "
              "again."
            : "[Earlier screens] The window and what the user said on each earlier turn of this session.";
    std::size_t first_listed = 0;
    if (turns.size() > LISTED_TURNS) {
        // With 43 turns this is 3: the block notes 3 turns not listed and its rows start at turn
        // 4. Numbers count from the first user or correction turn, so a turn keeps its number as
        // older ones drop out of the list.
        first_listed = turns.size() - LISTED_TURNS;
        fmt::format_to(std::back_inserter(block), "\n({} earlier turns not listed)", first_listed);
    }
    for (std::size_t i = first_listed; i < turns.size(); ++i) {
        Turn const& turn = turns[i];
        // The note is extracted before the text is cut, so a correction's limited characters go to
        // the user's words and not to the long fixed button text.
        auto const said = said_on_turn(turn);
        auto const cut = unicode::truncate_chars(said, SAID_CHARS);
        if (turn.window_title)
            fmt::format_to(std::back_inserter(block), "\nturn {}: {} -- \"{}\"", i + 1, *turn.window_title,
                           cut);
        else
            fmt::format_to(std::back_inserter(block), "\nturn {}: \"{}\"", i + 1, cut);
    }
    return block;
}

} // namespace korivane
