#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

#include "util/result.h"

namespace korivane {

// The kind of the refusal a command meets while start-up has not registered its state yet: the
// pages are told it apart from every other failure by a code, not by its text.
struct StateNotManaged {};

// The window shell's registered state: at most one shared object per type, registered once and
// then handed to every command that asks for it. Safe from any thread.
class StateRegistry {
public:
    // Registers the state; answers false (and drops the new object) when one of this type exists.
    template<typename T>
    bool manage(std::shared_ptr<T> state)
    {
        std::lock_guard lock(m_mutex);
        return m_states.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template<typename T>
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_states.find(std::type_index(typeid(T)));
        if (found == m_states.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // The state a command needs, or the shell's refusal while it is not registered yet.
    template<typename T>
    Result<std::shared_ptr<T>> require(std::string_view field, std::string_view command) const
    {
        if (auto state = get<T>())
            return state;
        return std::unexpected(Error::of_kind<StateNotManaged>(not_managed_text(field, command)));
    }

    static std::string not_managed_text(std::string_view field, std::string_view command)
    {
        return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                           "before using this command",
                           field, command);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace korivane
