#include "platform/linux/linux_env.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "util/unicode.h"

namespace korivane {
namespace {

std::mutex& environment_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

EnvLookup LinuxEnv::lookup(std::string_view name) const
{
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
        return {};
    std::string const key(name);
    std::string value;
    {
        std::lock_guard lock(environment_mutex());
        char const* raw = std::getenv(key.c_str());
        if (!raw)
            return {};
        value = raw;
    }
    EnvState const state = unicode::is_valid_utf8(value) ? EnvState::present : EnvState::not_unicode;
    return { state, std::move(value) };
}

Result<void> LinuxEnv::set(std::string_view name, std::string_view value)
{
    TRY(check_env_entry(name, value));
    std::string const key(name);
    std::string const text(value);
    std::lock_guard lock(environment_mutex());
    if (::setenv(key.c_str(), text.c_str(), 1) != 0)
        return fail("could not set environment variable {}", name);
    return {};
}

void LinuxEnv::remove(std::string_view name)
{
    if (!check_env_entry(name, {}))
        return;
    std::string const key(name);
    std::lock_guard lock(environment_mutex());
    ::unsetenv(key.c_str());
}

} // namespace korivane
