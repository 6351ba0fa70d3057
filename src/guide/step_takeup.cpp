/*
 * Keeps what a restarted panel page needs to pick up the guidance, and tracks the step commands
 * still running. A successful reply is stored with the serials current at that moment, and a later
 * comparison of those serials tells whether it still stands. Each command holds a Running handle
 * from enter until its destruction; cancelling only marks the entry, and the handle's destructor
 * removes it. The entries, the last id and the kept failure are shared under one mutex, and
 * waiters are woken whenever an entry is cancelled or removed.
 */
#include "guide/step_takeup.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/json/value.h"

namespace korivane {

// The reply is taken by value because it is trimmed before being stored. A refused reply leaves
// the one kept earlier in place.
void remember_shown_reply(TargetWindowState& state, StepResponse reply)
{
    // A reply for a step or a plan that another has replaced meanwhile (a relocation that finished
    // after Next) is not what the screen shows.
    if (!reply.ok || reply.step_index != state.shown_step_index ||
        reply.request_id != state.previous_request_id)
        return;
    reply.chat_thumb_b64.reset();
    reply.debug_screenshot_path.reset();
    reply.last_click.reset();
    reply.input_tokens.reset();
    reply.output_tokens.reset();
    reply.suggested_tasks.clear();
    // The two serials are a snapshot: step_to_take_up compares them with the state's later values
    // instead of anyone having to clear this reply.
    state.shown_reply = TargetWindowState::ShownReply { std::move(reply), state.shown_step_serial,
                                                        state.pointer_cleared_serial };
}

std::optional<StepToTakeUp> step_to_take_up(TargetWindowState const& state)
{
    auto const& shown = state.shown_reply;
    if (!shown || shown->shown_step_serial != state.shown_step_serial)
        return std::nullopt;
    // The reply is copied, so it can be taken up again. If the pointer serial was 4 when stored
    // and is 5 now, pointer_hidden is true, yet the step itself still counts as on show.
    return StepToTakeUp { shown->reply, shown->pointer_cleared_serial != state.pointer_cleared_serial };
}

namespace {

json::Value work_value(StepWork const& work)
{
    json::Value value = json::Value::object();
    value["kind"] = work.kind;
    value["task"] = work.task ? json::Value(*work.task) : json::Value(nullptr);
    value["is_reply"] = work.is_reply;
    value["advance"] = work.advance ? json::Value(*work.advance) : json::Value(nullptr);
    value["reason"] = work.reason ? json::Value(*work.reason) : json::Value(nullptr);
    value["step_index"] = work.step_index ? json::Value(*work.step_index) : json::Value(nullptr);
    return value;
}

// Indent -1 keeps the text on one line, and the replace handler substitutes invalid UTF-8 where
// the default would throw.
std::string compact(json::Value const& value)
{
    return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

} // namespace

std::string encode_current_guidance(CurrentGuidance const& guidance)
{
    std::string at_work = "null";
    if (guidance.at_work)
        at_work = compact(work_value(*guidance.at_work));
    std::string failure = "null";
    if (guidance.failure) {
        json::Value value = json::Value::object();
        value["work"] = work_value(guidance.failure->work);
        value["error"] = guidance.failure->error;
        value["no_target"] = guidance.failure->no_target;
        failure = compact(value);
    }
    // The parts are spliced in as they are, without escaping, so session_json must already be
    // valid JSON. Doubled braces print as single ones, and fmt writes bools as true and false,
    // which JSON accepts.
    return fmt::format(
        R"({{"session":{},"step":{},"pointer_hidden":{},"drawing":{},"at_work":{},"failure":{}}})",
        guidance.session_json.value_or("null"),
        guidance.step ? encode_step_response(guidance.step->reply) : "null",
        guidance.step && guidance.step->pointer_hidden, guidance.drawing, at_work, failure);
}

// A moved-from handle has a null owner and removes nothing, so each entry leaves once. The owner
// must outlive its handles.
StepCommandsAtWork::Running::~Running()
{
    if (m_owner)
        m_owner->leave(m_id);
}

bool StepCommandsAtWork::Running::cancelled() const
{
    std::lock_guard lock(m_owner->m_mutex);
    auto const* entry = m_owner->find(m_id);
    // An entry that is no longer found counts as cancelled.
    return !entry || !live(*entry);
}

std::stop_token StepCommandsAtWork::Running::stop_token() const
{
    std::lock_guard lock(m_owner->m_mutex);
    auto const* entry = m_owner->find(m_id);
    return entry ? entry->cancel.get_token() : std::stop_token();
}

void StepCommandsAtWork::Running::keep_failure(std::string error, bool no_target) const
{
    std::lock_guard lock(m_owner->m_mutex);
    auto const* entry = m_owner->find(m_id);
    // Only the last command started may record a failure. If command 3 fails after command 4 has
    // entered, its failure is dropped, even when 4 has already finished.
    if (!entry || !live(*entry) || m_owner->m_last_id != m_id)
        return;
    m_owner->m_failure = FailedStepWork { entry->work, std::move(error), no_target };
}

StepCommandsAtWork::Running StepCommandsAtWork::enter(StepWork work)
{
    std::lock_guard lock(m_mutex);
    m_failure.reset();
    // Ids grow from 1 and entries are appended, so the vector stays in starting order, which
    // newest relies on when it walks backwards.
    m_running.push_back(Entry { ++m_last_id, std::stop_source(), std::move(work) });
    return Running(*this, m_last_id);
}

// Entries stay in the list until their handles go; requesting the stop is what makes live false
// for them. Waiters must be notified here as well, since their condition can become true without
// any entry leaving.
void StepCommandsAtWork::cancel_all()
{
    std::lock_guard lock(m_mutex);
    // Stopping wakes the commands' transfers through their stop callbacks, which only wake a wait
    // and take no lock of ours.
    for (auto& entry : m_running)
        entry.cancel.request_stop();
    m_failure.reset();
    m_none.notify_all();
}

std::optional<StepWork> StepCommandsAtWork::newest() const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_running.rbegin(); it != m_running.rend(); ++it)
        if (live(*it))
            return it->work;
    return std::nullopt;
}

std::optional<FailedStepWork> StepCommandsAtWork::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

// The caller must hold m_mutex, and the pointer is good only while it does, since enter and leave
// can move the entries.
StepCommandsAtWork::Entry const* StepCommandsAtWork::find(std::uint64_t id) const
{
    auto const it = std::ranges::find(m_running, id, &Entry::id);
    return it == m_running.end() ? nullptr : &*it;
}

void StepCommandsAtWork::leave(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_running, [id](Entry const& entry) { return entry.id == id; });
    m_none.notify_all();
}

bool StepCommandsAtWork::wait_until_none(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The lock is released while waiting, so commands can leave meanwhile. The result is the
    // condition's value at the end: true at once when nothing is live, false when the limit passes
    // with a live command left.
    return m_none.wait_for(lock, limit, [this] {
        return std::ranges::none_of(m_running, [](Entry const& e) { return live(e); });
    });
}

} // namespace korivane
