/*
 * Acts as a process environment held in a map behind one mutex. Bytes are stored as given, and
 * whether they are UTF-8 is judged at lookup.
 */
#include "platform/fake/fake_env.h"

#include "util/unicode.h"

namespace korivane {

EnvLookup FakeEnv::lookup(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    auto const found = m_values.find(name);
    if (found == m_values.end())
        return {};
    return { unicode::is_valid_utf8(found->second) ? EnvState::present : EnvState::not_unicode,
             found->second };
}

Result<void> FakeEnv::set(std::string_view name, std::string_view value)
{
    // A refused entry returns here, before the map is touched.
    TRY(check_env_entry(name, value));
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(std::string(name), std::string(value));
    return {};
}

void FakeEnv::remove(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    if (auto const found = m_values.find(name); found != m_values.end())
        m_values.erase(found);
}

// Gives a copy, which the caller can read without the lock.
std::map<std::string, std::string, std::less<>> FakeEnv::values() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

} // namespace korivane
