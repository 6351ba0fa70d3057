/*
 * Answers a lookup from a locked table of the program's own changes first, and asks getenv only
 * for names the table lacks.
 */
#include "platform/linux/linux_env.h"

#include <cstdlib>
#include <string>

#include "util/unicode.h"

namespace korivane {

EnvLookup LinuxEnv::lookup(std::string_view name) const
{
    // The view is given its length of 2 because a plain literal would end at the NUL; "A=B"
    // therefore yields an empty result.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
        return {};
    std::string value;
    {
        std::lock_guard lock(m_mutex);
        if (auto const changed = m_changes.find(name); changed != m_changes.end()) {
            if (!changed->second)
                return {};
            value = *changed->second;
        } else {
            // Nothing in the program writes the process environment, so reading it here races
            // only with other readers, which is safe.
            char const* raw = std::getenv(std::string(name).c_str());
            if (!raw)
                return {};
            value = raw;
        }
    }
    // Bytes that are not UTF-8 are still returned, marked not_unicode. The check must come before
    // the value is moved out below.
    EnvState const state = unicode::is_valid_utf8(value) ? EnvState::present : EnvState::not_unicode;
    return { state, std::move(value) };
}

Result<void> LinuxEnv::set(std::string_view name, std::string_view value)
{
    TRY(check_env_entry(name, value));
    std::lock_guard lock(m_mutex);
    m_changes.insert_or_assign(std::string(name), std::string(value));
    return {};
}

void LinuxEnv::remove(std::string_view name)
{
    if (!check_env_entry(name, {}))
        return;
    std::lock_guard lock(m_mutex);
    // Erasing the entry instead would let the inherited value show through again.
    m_changes.insert_or_assign(std::string(name), std::nullopt);
}

} // namespace korivane
