#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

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
    // The pointer was taken away since the step was shown (Hide pointer, a cancelled second look).
    bool pointer_hidden = false;
};

// The reply that put the step on show, while no other step, plan or session has taken its place.
std::optional<StepToTakeUp> step_to_take_up(TargetWindowState const& state);

// What a step command at work is doing, told to a panel page that starts while it runs, so that the
// page can say so (and offer Cancel) instead of showing an idle panel until it answers.
struct StepWork {
    // "guide", "next", "correction" or "retry".
    std::string kind;
    // A guide request's task text; a correction's note.
    std::optional<std::string> task;
    bool is_reply = false;
    std::optional<std::string> advance;
    // A correction's reason.
    std::optional<std::string> reason;
    std::optional<std::uint64_t> step_index;
};

// What a step command said when it failed, kept until another one starts or the user cancels: a
// panel page that started again before it heard shows the failure as it would have.
struct FailedStepWork {
    StepWork work;
    // The refusal's text or the reply's error code (empty for a reply without one).
    std::string error;
    bool no_target = false;
};

// What the backend holds for a panel page that starts again: the current session, the step on show,
// whether the overlay shows a drawing (which the panel clears when it has no step to take up), the
// step command still at work and the last one's failure.
struct CurrentGuidance {
    // The session's record as load_session answers it.
    std::optional<std::string> session_json;
    std::optional<StepToTakeUp> step;
    bool drawing = false;
    std::optional<StepWork> at_work;
    std::optional<FailedStepWork> failure;
};

// {"session": Session or null, "step": StepResponse or null, "pointer_hidden", "drawing",
//  "at_work": {kind, task, is_reply, advance, reason, step_index} or null,
//  "failure": {"work", "error", "no_target"} or null}, compact.
std::string encode_current_guidance(CurrentGuidance const& guidance);

// The step commands at work. What one of them presents is on show only once it has answered, so a
// take-up waits for them first. The user's Cancel cancels every command at work: its stop token is
// stopped, which ends its model exchange at once; from then on it presents nothing (draws, speaks,
// copies or keeps nothing as the step on show) and is no longer waited for or told as at work. A
// command that starts after the Cancel has a token of its own, which that Cancel never stops.
class StepCommandsAtWork {
public:
    // Counts one command while it lives.
    class Running {
    public:
        Running(StepCommandsAtWork& owner, std::uint64_t id) : m_owner(&owner), m_id(id) {}
        Running(Running&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)), m_id(other.m_id)
        {}
        Running(Running const&) = delete;
        Running& operator=(Running const&) = delete;
        Running& operator=(Running&&) = delete;
        ~Running();

        // The user cancelled the command since it started.
        bool cancelled() const;
        // Stopped when the user cancels the command.
        std::stop_token stop_token() const;
        // Keeps the command's failure for a panel page that starts again, unless the command was
        // cancelled or another one started after it.
        void keep_failure(std::string error, bool no_target) const;

    private:
        StepCommandsAtWork* m_owner;
        std::uint64_t m_id;
    };

    // A new command drops the failure kept from an earlier one.
    [[nodiscard]] Running enter(StepWork work);
    // The user's Cancel: every command at work is cancelled and the kept failure dropped.
    void cancel_all();
    // The newest command at work that was not cancelled.
    std::optional<StepWork> newest() const;
    std::optional<FailedStepWork> failure() const;
    // Waits until no command that was not cancelled is at work, at most `limit`; answers whether
    // none is.
    bool wait_until_none(std::chrono::milliseconds limit);

private:
    struct Entry {
        std::uint64_t id = 0;
        std::stop_source cancel;
        StepWork work;
    };

    void leave(std::uint64_t id);
    static bool live(Entry const& entry) { return !entry.cancel.stop_requested(); }
    Entry const* find(std::uint64_t id) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_none;
    std::vector<Entry> m_running;
    std::uint64_t m_last_id = 0;
    std::optional<FailedStepWork> m_failure;
};

} // namespace korivane
