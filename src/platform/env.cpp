/*
 * Reduces a three-state lookup to an optional text, and checks names and values before they are
 * stored.
 */
#include "platform/env.h"

namespace korivane {

std::optional<std::string> Env::get(std::string_view name) const
{
    auto found = lookup(name);
    if (found.state != EnvState::present)
        return std::nullopt;
    return std::move(found.value);
}

Result<void> check_env_entry(std::string_view name, std::string_view value)
{
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
        return fail("invalid environment variable name {:?}", name);
    if (value.find('\0') != std::string_view::npos)
        return fail("the value of environment variable {} holds a NUL character", name);
    return {};
}

} // namespace korivane
