#pragma once

// Holding back a command's answers to the page, for desktop tests that need the replies of reads
// the page sends close together (its start-up read of the settings and the Settings dialog's own)
// to arrive in an order of the test's choosing.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"

namespace korivane::test {

// The first `count` invocations of `command` run as ever, but their answers reach the page only once
// the test lets each one go (by its place among them); later invocations and every other command
// pass straight through. A test lets every held answer go before its shell ends.
class HeldAnswers final : public CommandDispatcher {
public:
    HeldAnswers(std::shared_ptr<CommandDispatcher> commands, std::string command, std::size_t count)
        : m_commands(std::move(commands)), m_command(std::move(command)), m_count(count)
    {}

    bool handles(std::string_view command) const override { return m_commands->handles(command); }

    void dispatch(Invocation invocation, Responder responder, AppHandle& app) override
    {
        if (invocation.command != m_command) {
            m_commands->dispatch(std::move(invocation), std::move(responder), app);
            return;
        }
        std::shared_ptr<Held> held;
        {
            std::lock_guard guard(m_state->mutex);
            if (m_state->held.size() < m_count) {
                held = std::make_shared<Held>(std::move(responder));
                m_state->held.push_back(held);
            }
        }
        if (!held) {
            m_commands->dispatch(std::move(invocation), std::move(responder), app);
            return;
        }
        Responder kept([state = m_state, held](CommandAnswer answer) {
            std::lock_guard guard(state->mutex);
            held->answer = std::move(answer);
            if (held->released)
                forward(*held);
        });
        m_commands->dispatch(std::move(invocation), std::move(kept), app);
    }

    // How many invocations are held (answered by the program or not).
    std::size_t asked() const
    {
        std::lock_guard guard(m_state->mutex);
        return m_state->held.size();
    }

    // Lets the answer of the invocation with that place go to the page, at once or as soon as the
    // program has answered. False when there is no such invocation.
    bool release(std::size_t place)
    {
        std::lock_guard guard(m_state->mutex);
        if (place >= m_state->held.size())
            return false;
        auto& held = *m_state->held[place];
        held.released = true;
        if (held.answer)
            forward(held);
        return true;
    }

    // Whether the answer of the invocation with that place has gone to the page.
    bool forwarded(std::size_t place) const
    {
        std::lock_guard guard(m_state->mutex);
        return place < m_state->held.size() && m_state->held[place]->page.answered();
    }

    void release_all()
    {
        for (std::size_t place = 0; place < asked(); ++place)
            release(place);
    }

private:
    struct Held {
        explicit Held(Responder responder) : page(std::move(responder)) {}
        Responder page;
        std::optional<CommandAnswer> answer;
        bool released = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Held>> held;
    };

    // Under the state's lock. A rejection carries its text as a JSON string, which the page's
    // responder encodes again.
    static void forward(Held& held)
    {
        if (held.page.answered())
            return;
        if (held.answer->ok) {
            held.page.resolve(JsonReply::raw(held.answer->json));
            return;
        }
        auto const text = nlohmann::json::parse(held.answer->json, nullptr, false);
        held.page.reject(text.is_string() ? text.get<std::string>() : held.answer->json);
    }

    std::shared_ptr<CommandDispatcher> m_commands;
    std::string m_command;
    std::size_t m_count;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace korivane::test
