/*
 * Answers hotkey trials from two sets: failing wins over held, and a combination in neither is
 * free. The trial is recorded first, so failed ones are listed too.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/hotkey_probe.h"

namespace korivane {

// Combinations other programs hold, as plain data; records every trial.
class FakeHotkeyProbe final : public HotkeyProbe {
public:
    using Combination = std::pair<unsigned, std::uint8_t>;

    HotkeyTrial try_combination(unsigned modifiers, std::uint8_t virtual_key) override
    {
        std::lock_guard lock(m_mutex);
        tried.emplace_back(modifiers, virtual_key);
        if (failing.contains({ modifiers, virtual_key }))
            return HotkeyTrial::failed;
        return held.contains({ modifiers, virtual_key }) ? HotkeyTrial::held : HotkeyTrial::free;
    }

    std::set<Combination> held;
    std::set<Combination> failing;
    std::vector<Combination> tried;

private:
    // Guards try_combination alone; fill the sets before trials start and read tried after they
    // end.
    std::mutex m_mutex;
};

} // namespace korivane
