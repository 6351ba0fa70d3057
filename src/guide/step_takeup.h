#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "guide/flow_state.h"
#include "guide/step_response.h"

// What a panel page that starts again takes up. The panel and the overlay share one web process;
// when it ends, both pages load again and the panel forgets the conversation, while the backend
// still holds the session, the plan and the step on show, and the pointer stays on the screen.
namespace korivane {

// Keeps a step command's reply as the one that put the step on show, when it is: a reply that
// succeeded for the plan and the step on show now. The picture and what only the moment of the
// answer needs (suggestions, the last click, token counts) are left out.
void remember_shown_reply(TargetWindowState& state, StepResponse reply);

struct StepToTakeUp {
    StepResponse reply;
    // The pointer was taken away since the step was shown (Cancel, Hide pointer).
    bool pointer_hidden = false;
};

// The reply that put the step on show, while no other step, plan or session has taken its place.
std::optional<StepToTakeUp> step_to_take_up(TargetWindowState const& state);

// What the backend holds for a panel page that starts again: the current session, the step on show,
// and whether the overlay shows a drawing (which the panel clears when it has no step to take up).
struct CurrentGuidance {
    // The session's record as load_session answers it.
    std::optional<std::string> session_json;
    std::optional<StepToTakeUp> step;
    bool drawing = false;
};

// {"session": Session or null, "step": StepResponse or null, "pointer_hidden", "drawing"}, compact.
std::string encode_current_guidance(CurrentGuidance const& guidance);

// The step commands at work. What one of them presents is on show only once it has answered, so a
// take-up waits for them first.
class StepCommandsAtWork {
public:
    // Counts one command while it lives.
    class Running {
    public:
        explicit Running(StepCommandsAtWork& owner) : m_owner(&owner) {}
        Running(Running&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Running(Running const&) = delete;
        Running& operator=(Running const&) = delete;
        Running& operator=(Running&&) = delete;
        ~Running();

    private:
        StepCommandsAtWork* m_owner;
    };

    [[nodiscard]] Running enter();
    // Waits until none is at work, at most `limit`; answers whether none is.
    bool wait_until_none(std::chrono::milliseconds limit);

private:
    void leave();

    std::mutex m_mutex;
    std::condition_variable m_none;
    std::size_t m_running = 0;
};

} // namespace korivane
