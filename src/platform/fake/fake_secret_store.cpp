#include "platform/fake/fake_secret_store.h"

#include <fmt/format.h>

namespace korivane {

Result<std::optional<std::string>> FakeSecretStore::read(std::string_view target)
{
    std::lock_guard guard(m_mutex);
    calls.push_back(fmt::format("read {}", target));
    if (read_error)
        return fail(*read_error);
    auto found = items.find(target);
    if (found == items.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void> FakeSecretStore::write(std::string_view target, std::string_view value)
{
    std::lock_guard guard(m_mutex);
    calls.push_back(fmt::format("write {}", target));
    if (write_error)
        return fail(*write_error);
    items.insert_or_assign(std::string(target), std::string(value));
    return {};
}

Result<bool> FakeSecretStore::erase(std::string_view target)
{
    std::lock_guard guard(m_mutex);
    calls.push_back(fmt::format("erase {}", target));
    if (erase_error)
        return fail(*erase_error);
    auto found = items.find(target);
    if (found == items.end())
        return false;
    items.erase(found);
    return true;
}

} // namespace korivane
