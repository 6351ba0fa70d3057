/*
 * Finds one member of a command's arguments and converts it to text, wrapping a failure of either
 * step in the same outer message.
 */
#include "app/command_args.h"

#include "util/json/json.h"

namespace korivane {

// The result points into `args` and must not outlive it.
Result<json::Value const*> command_argument(json::Value const& args, std::string_view command,
                                            std::string_view key)
{
    // Null arguments, from a page that sent none, fall through to the missing-key error.
    if (args.is_object()) {
        if (auto found = args.find(key); found != args.end())
            return &*found;
    }
    return fail("command {} missing required key {}", command, key);
}

Result<std::string> text_command_arg(json::Value const& args, std::string_view command, std::string_view key)
{
    auto const found = command_argument(args, command, key);
    if (!found)
        return fail("invalid args `{}` for command `{}`: {}", key, command, found.error());
    auto value = json::from_value<std::string>(**found);
    if (!value)
        return fail("invalid args `{}` for command `{}`: {}", key, command, value.error());
    return value;
}

} // namespace korivane
