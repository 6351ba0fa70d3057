#include "platform/fake/fake_secret_store.h"

#include <fmt/format.h>

namespace korivane {

std::optional<std::string> FakeSecretStore::record(std::string call)
{
    {
        std::lock_guard guard(m_mutex);
        calls.push_back(call);
    }
    // Outside the lock: the test's function may look at the store or throw.
    return before_call ? before_call(call) : std::nullopt;
}

Result<std::optional<std::string>> FakeSecretStore::read(std::string_view target)
{
    if (auto refused = record(fmt::format("read {}", target)))
        return fail(*refused);
    std::lock_guard guard(m_mutex);
    if (read_error)
        return fail(*read_error);
    auto found = items.find(target);
    if (found == items.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void> FakeSecretStore::write(std::string_view target, std::string_view value)
{
    if (auto refused = record(fmt::format("write {}", target)))
        return fail(*refused);
    std::lock_guard guard(m_mutex);
    if (write_error)
        return fail(*write_error);
    items.insert_or_assign(std::string(target), std::string(value));
    return {};
}

Result<bool> FakeSecretStore::erase(std::string_view target)
{
    if (auto refused = record(fmt::format("erase {}", target)))
        return fail(*refused);
    std::lock_guard guard(m_mutex);
    if (erase_error)
        return fail(*erase_error);
    auto found = items.find(target);
    if (found == items.end())
        return false;
    items.erase(found);
    return true;
}

} // namespace korivane
