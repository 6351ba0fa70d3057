/*
 * Grows a session in memory as requests are answered. The widest path is record_exchange, which
 * first renews goal, plan and summary, then appends the user turn with its window title and facts,
 * and last the assistant turn. Title, outcome, facts and pictures find their turn by searching or
 * counting the conversation, so the user turn must be appended before them. Pins, facts and
 * pictures are capped by dropping from the oldest end.
 */
#include "session/session_bookkeeping.h"

#include <algorithm>
#include <limits>

#include "util/json/format.h"
#include "util/log.h"
#include "util/time.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::session" };
// The goal line has always gone to the crate-wide target; log filters rely on it.
constexpr log::Target GOAL_LOG { "korivane_backend_lib" };

// A correction counts as a user turn everywhere here: in the numbering and when the latest user
// turn is looked up.
bool is_user_role(std::string_view role)
{
    return role == "user" || role == "correction";
}

// Searches from the back, past any assistant turns that followed. The pointer leads into the
// conversation itself, so use it before another turn is appended.
Turn* latest_user_turn(Session& session)
{
    for (auto it = session.conversation.rbegin(); it != session.conversation.rend(); ++it)
        if (is_user_role(it->role))
            return &*it;
    return nullptr;
}

bool is_blank(std::string_view text)
{
    return unicode::trim(text).empty();
}

// The form in which two kept facts are compared: runs of white space as one space, lower case.
std::string fold_for_comparison(std::string_view text)
{
    std::string joined;
    // A space is written only once a later character proves it lies between words, so white space
    // at either end leaves no trace: "  Dark \t Mode " becomes "dark mode".
    bool space_pending = false;
    for (auto it = unicode::code_points(text).begin(), end = unicode::code_points(text).end(); it != end;
         ++it) {
        if (unicode::is_white_space(*it)) {
            space_pending = !joined.empty();
            continue;
        }
        if (space_pending)
            joined += ' ';
        space_pending = false;
        joined.append(text.substr(it.byte_offset(), it.byte_length()));
    }
    return unicode::to_lower(joined);
}

// Takes the pin from the earliest turns but leaves the turns themselves in the conversation. With
// six pinned, only the first loses its pin.
void cap_pinned_turns(Session& session)
{
    std::vector<Turn*> pinned;
    for (auto& turn : session.conversation)
        if (turn.pinned)
            pinned.push_back(&turn);
    // This return also keeps the unsigned subtraction below from wrapping when fewer than the
    // maximum are pinned.
    if (pinned.size() <= MAX_PINNED_TURNS)
        return;
    for (std::size_t i = 0; i < pinned.size() - MAX_PINNED_TURNS; ++i)
        pinned[i]->pinned = false;
    LOG.info("[memory] pin cap: {} pinned -> {} (oldest un-pinned)", pinned.size(), MAX_PINNED_TURNS);
}

// Clamps instead of wrapping, so 3000000000 becomes 2147483647 and not a negative number.
std::int32_t saturate_i32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::string session_clock_text(Clock const& clock)
{
    return to_rfc3339_local(system_time_now(clock));
}

// Counted afresh from the conversation on each call, so the result is also the number of the
// latest user turn, and 0 means there is none yet.
std::uint64_t user_turn_count(Session const& session)
{
    return static_cast<std::uint64_t>(std::ranges::count_if(
        session.conversation, [](Turn const& turn) { return is_user_role(turn.role); }));
}

Session start_session(std::string task_description, Clock const& clock)
{
    Session session;
    session.id = Uuid::new_v4();
    session.task_description = std::move(task_description);
    session.started_at = session_clock_text(clock);
    session.last_active_at = session.started_at;
    return session;
}

void add_turn(Session& session, std::string role, std::string content,
              std::optional<std::string> screenshot_hash, bool pinned, Clock const& clock)
{
    Turn turn;
    turn.role = std::move(role);
    turn.content = std::move(content);
    turn.screenshot_hash = std::move(screenshot_hash);
    turn.timestamp = session_clock_text(clock);
    turn.pinned = pinned;
    session.conversation.push_back(std::move(turn));
    session.last_active_at = session_clock_text(clock);
    // Runs after the append so that the new turn counts towards the cap; being last, it is not the
    // one that loses its pin.
    if (pinned)
        cap_pinned_turns(session);
}

void add_kept_notes(Session& session, std::span<std::string const> texts)
{
    // All facts of one call carry the number of the latest user turn, 0 when there is none.
    std::uint64_t const turn = user_turn_count(session);
    std::vector<std::string> folded;
    folded.reserve(session.kept.size() + texts.size());
    for (auto const& note : session.kept)
        folded.push_back(fold_for_comparison(note.text));
    for (auto const& text : texts) {
        std::string_view const trimmed = unicode::trim(text);
        if (trimmed.empty())
            continue;
        std::string key = fold_for_comparison(trimmed);
        // A repeated fact leaves the existing note as it was, with its old turn number and its old
        // place in the list.
        if (std::ranges::find(folded, key) != folded.end())
            continue;
        // Adding the key here also catches a fact that occurs twice within the same call.
        folded.push_back(std::move(key));
        session.kept.push_back(KeptNote { turn, std::string(trimmed) });
    }
    // Cut once, after all additions: 14 notes and 3 new ones make 17, so the first 2 go.
    if (session.kept.size() > MAX_KEPT_NOTES)
        session.kept.erase(session.kept.begin(),
                           session.kept.begin() +
                               static_cast<std::ptrdiff_t>(session.kept.size() - MAX_KEPT_NOTES));
}

void record_turn_entry(Session& session, std::string picture)
{
    std::uint64_t const turn = user_turn_count(session);
    if (turn == 0 || picture.empty())
        return;
    // Removing before appending keeps one picture per turn and puts the replacement at the newest
    // end, where the cut below reaches it last.
    std::erase_if(session.recall_screens, [turn](RecallScreen const& screen) { return screen.turn == turn; });
    session.recall_screens.push_back(RecallScreen { std::move(picture), turn });
    if (session.recall_screens.size() > MAX_RECALL_SCREENS)
        session.recall_screens.erase(
            session.recall_screens.begin(),
            session.recall_screens.begin() +
                static_cast<std::ptrdiff_t>(session.recall_screens.size() - MAX_RECALL_SCREENS));
}

void set_plan_outline(Session& session, std::vector<std::string> outline)
{
    // The completed count carries over to the new outline and is only lowered to fit: 4 completed
    // with a new outline of 3 steps becomes 3.
    session.plan_outline = std::move(outline);
    session.plan_completed_count =
        std::min<std::uint64_t>(session.plan_completed_count, session.plan_outline.size());
}

void assign_if_nonblank(std::string& field, std::string_view new_text)
{
    if (!is_blank(new_text))
        field = std::string(new_text);
}

void set_last_user_mark(Session& session, StoredMark mark)
{
    if (Turn* turn = latest_user_turn(session))
        turn->mark = std::move(mark);
}

void set_last_user_outcome(Session& session, std::optional<std::string> clicked,
                           std::optional<std::string> advanced_by, std::optional<std::string> frame)
{
    Turn* turn = latest_user_turn(session);
    if (!turn)
        return;
    // All three are overwritten together, so an argument without a value clears what an earlier
    // call stored.
    turn->clicked = std::move(clicked);
    turn->advanced_by = std::move(advanced_by);
    turn->frame = std::move(frame);
}

void set_last_user_window_title(Session& session, std::optional<std::string_view> title)
{
    Turn* turn = latest_user_turn(session);
    if (!turn)
        return;
    if (title && !is_blank(*title))
        turn->window_title = std::string(*title);
    else
        turn->window_title.reset();
}

void record_answer_memory(Session& session, std::string_view goal_text, std::span<std::string const> plan_outline,
                          std::optional<std::uint64_t> plan_completed_count, std::string_view state_summary)
{
    std::string_view const goal = unicode::trim(goal_text);
    // The trimmed goal is compared, so a difference in surrounding white space alone neither
    // changes the description nor logs a line.
    if (!goal.empty() && goal != session.task_description) {
        GOAL_LOG.info("[memory] goal (model): {} -> {}", json::quoted_for_message(session.task_description),
                      json::quoted_for_message(goal_text));
        session.task_description = std::string(goal);
    }

    // An empty outline means the answer brought none, and the earlier plan stays. A new one must
    // be in place before the count below, which is limited by its size.
    if (!plan_outline.empty())
        set_plan_outline(session, std::vector<std::string>(plan_outline.begin(), plan_outline.end()));
    if (plan_completed_count)
        session.plan_completed_count =
            std::min<std::uint64_t>(*plan_completed_count, session.plan_outline.size());

    // Replaced on every answer, even by an empty summary. Within record_exchange the size is taken
    // before the new turns are added, so it is 0 for the first exchange of a new session.
    session.current_state_summary = StateSummary { std::string(state_summary), session.conversation.size() };
}

std::string joined_instructions(std::span<GuidanceStep const> steps)
{
    std::string instructions;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            instructions += '\n';
        instructions += steps[i].instruction;
    }
    return instructions;
}

void record_exchange(Session& session, AnsweredRequest const& answer, Clock const& clock)
{
    record_answer_memory(session, answer.goal, answer.plan_outline, answer.plan_completed_count,
                         answer.state_summary);

    bool const said_something = !answer.user_text.empty();
    add_turn(session, "user", said_something ? std::string(answer.user_text) : std::string("Next"),
             std::nullopt, said_something && !answer.automatic_note, clock);
    set_last_user_window_title(session, answer.window_title);
    // Must follow the user turn, so that the facts carry its number and not that of the turn
    // before.
    add_kept_notes(session, answer.keep);
    add_turn(session, "assistant", joined_instructions(answer.steps), std::string("..."), false, clock);
}

PointerState pointer_state_on_frame(std::optional<Rect> const& located, Rect const& captured_area,
                                    bool hint_form)
{
    if (!located)
        return PointerMiss {};
    if (captured_area.width == 0 || captured_area.height == 0)
        return PointerOffFrame {};
    // Widened to 64 bits before subtracting, since the difference of two far-apart coordinates may
    // not fit in 32.
    std::int64_t const x = std::int64_t { located->x } - captured_area.x;
    std::int64_t const y = std::int64_t { located->y } - captured_area.y;
    // Without the minimum of 1, a target of zero width at the left edge would fail the test below
    // and count as off the frame.
    std::int64_t const width = std::max<std::int64_t>(located->width, 1);
    std::int64_t const height = std::max<std::int64_t>(located->height, 1);
    // Partial overlap is enough, and the box is not clipped. For an area at (100, 50) of 800 by
    // 600, a 40 by 20 target at (90, 60) gives x -10 and y 10, and stays on the frame because -10
    // + 40 is above 0. Merely touching an edge does not count: x 800, or x -40 with width 40, is
    // off.
    if (x >= std::int64_t { captured_area.width } || y >= std::int64_t { captured_area.height } ||
        x + width <= 0 || y + height <= 0)
        return PointerOffFrame {};
    MarkBox const box { saturate_i32(x), saturate_i32(y), saturate_i32(width), saturate_i32(height) };
    if (hint_form)
        return PointerHint { box };
    return PointerHit { box };
}

} // namespace korivane
