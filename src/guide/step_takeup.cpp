#include "guide/step_takeup.h"

#include <fmt/format.h>

namespace korivane {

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
    state.shown_reply = TargetWindowState::ShownReply { std::move(reply), state.shown_step_serial,
                                                        state.pointer_cleared_serial };
}

std::optional<StepToTakeUp> step_to_take_up(TargetWindowState const& state)
{
    auto const& shown = state.shown_reply;
    if (!shown || shown->shown_step_serial != state.shown_step_serial)
        return std::nullopt;
    return StepToTakeUp { shown->reply, shown->pointer_cleared_serial != state.pointer_cleared_serial };
}

std::string encode_current_guidance(CurrentGuidance const& guidance)
{
    return fmt::format(R"({{"session":{},"step":{},"pointer_hidden":{},"drawing":{}}})",
                       guidance.session_json.value_or("null"),
                       guidance.step ? encode_step_response(guidance.step->reply) : "null",
                       guidance.step && guidance.step->pointer_hidden, guidance.drawing);
}

StepCommandsAtWork::Running::~Running()
{
    if (m_owner)
        m_owner->leave();
}

StepCommandsAtWork::Running StepCommandsAtWork::enter()
{
    std::lock_guard lock(m_mutex);
    ++m_running;
    return Running(*this);
}

void StepCommandsAtWork::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_running == 0)
        m_none.notify_all();
}

bool StepCommandsAtWork::wait_until_none(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_none.wait_for(lock, limit, [this] { return m_running == 0; });
}

} // namespace korivane
