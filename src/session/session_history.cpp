/*
 * Turns a stored conversation into the message list for the next model request. build_history
 * works out where the window of recent turns starts, then walks the conversation once in order and
 * keeps a turn that is in the window or pinned. User and correction turns get a bracketed note
 * from what_the_user_did when there is something to tell; assistant turns pass unchanged.
 */
#include "session/session_history.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace korivane {

namespace {

// Turns older than the window are still sent when the conversation is only this much longer.
constexpr std::uint64_t WINDOW_SLACK = 6;

std::optional<std::string> what_the_user_did(Turn const& turn)
{
    // A recorded click wins over advanced_by when a turn carries both.
    if (turn.clicked)
        return fmt::format("clicked {}", *turn.clicked);
    if (turn.advanced_by == "autopilot")
        return std::string("did not click; the screen changed on its own");
    if (turn.advanced_by == "already_done")
        return std::string("said this step was already done");
    return std::nullopt;
}

} // namespace

std::vector<HistoryMessage> build_history(Session const& session, std::uint64_t turn_count)
{
    std::uint64_t const size = session.conversation.size();
    // A window too large to compute keeps every turn.
    std::uint64_t const window = turn_count > std::numeric_limits<std::uint64_t>::max() / 2
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : std::max<std::uint64_t>(2 * turn_count, 2);
    // The first comparison keeps window + WINDOW_SLACK from wrapping round. With turn_count 5 the
    // window is 10: 16 turns are sent whole, while 17 are cut to start at index 7.
    bool const trim =
        window <= std::numeric_limits<std::uint64_t>::max() - WINDOW_SLACK && size > window + WINDOW_SLACK;
    std::uint64_t const first_in_window = trim ? size - window : 0;

    std::vector<HistoryMessage> messages;
    for (std::uint64_t i = 0; i < size; ++i) {
        Turn const& turn = session.conversation[i];
        if (i < first_in_window && !turn.pinned)
            continue;
        if (turn.role == "assistant") {
            messages.push_back({ turn.content, true });
        } else if (turn.role == "user" || turn.role == "correction") {
            auto const did = what_the_user_did(turn);
            messages.push_back(
                { did ? fmt::format("{} [What the user did: {}]", turn.content, *did) : turn.content,
                  false });
        }
    }
    return messages;
}

} // namespace korivane
