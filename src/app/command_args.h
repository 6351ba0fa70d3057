#pragma once

#include <optional>
#include <string_view>

#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

// The value of one member of a command's argument object, or the rejection
// "command {} missing required key {}".
Result<json::Value const*> command_argument(json::Value const& args, std::string_view command,
                                            std::string_view key);

// A required text argument. Every failure, a missing key included, is wrapped as
// "invalid args `{key}` for command `{command}`: {cause}", the cause naming the value found
// ("invalid type: integer `5`, expected a string").
Result<std::string> text_command_arg(json::Value const& args, std::string_view command, std::string_view key);

// A required argument read as `T`; every failure, a missing key included, is wrapped as
// "invalid args `{key}` for command `{command}`: {cause}".
template<typename T>
Result<T> typed_command_arg(json::Value const& args, std::string_view command, std::string_view key)
{
    auto const found = command_argument(args, command, key);
    if (!found)
        return fail("invalid args `{}` for command `{}`: {}", key, command, found.error());
    auto value = json::from_value<T>(**found);
    if (!value)
        return fail("invalid args `{}` for command `{}`: {}", key, command, value.error());
    return value;
}

// An optional argument: absent or null gives none; a value of the wrong kind is rejected like a
// required one.
template<typename T>
Result<std::optional<T>> optional_command_arg(json::Value const& args, std::string_view command,
                                              std::string_view key)
{
    if (!args.is_object() || args.find(key) == args.end())
        return std::optional<T>();
    return typed_command_arg<std::optional<T>>(args, command, key);
}

// Reads one argument with a record reader; a reading error rejects the invocation as
// "invalid args `{key}` for command `{command}`: {error}".
template<typename Reader>
auto read_command_argument(json::Value const& args, std::string_view command, std::string_view key,
                           Reader const& reader) -> decltype(reader(args))
{
    auto const* value = TRY(command_argument(args, command, key));
    auto record = reader(*value);
    if (!record)
        return fail("invalid args `{}` for command `{}`: {}", key, command, record.error());
    return record;
}

} // namespace korivane
