#pragma once

#include <string_view>

#include "util/json/value.h"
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
