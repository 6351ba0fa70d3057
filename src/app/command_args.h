#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

// An index argument: a window handle of the docking and pinning commands, a step or a monitor index.
// An integer from 0 to 2^64−1 whose reading errors name the kind "usize".
struct CommandIndex {
    std::uint64_t value = 0;
    bool operator==(CommandIndex const&) const = default;
};

namespace json {
template<>
struct Codec<CommandIndex> {
    static constexpr std::string_view EXPECTING = "usize";

    static void write(Writer& writer, CommandIndex const& index) { writer.unsigned_integer(index.value); }
    static Result<void> read(Source& source, CommandIndex& out)
    {
        if (TRY(source.peek()) != Kind::number)
            return std::unexpected(source.invalid_type(EXPECTING));
        Scalar found = TRY(source.scalar());
        if (auto const* n = std::get_if<std::uint64_t>(&found)) {
            out.value = *n;
            return {};
        }
        if (auto const* n = std::get_if<std::int64_t>(&found))
            return std::unexpected(
                source.fail(fmt::format("invalid value: integer `{}`, expected {}", *n, EXPECTING)));
        return std::unexpected(source.invalid_type(found, EXPECTING));
    }
};
} // namespace json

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

// Reads one required argument with a record reader; every failure, a missing key included, is
// wrapped as "invalid args `{key}` for command `{command}`: {cause}".
template<typename Reader>
auto read_command_argument(json::Value const& args, std::string_view command, std::string_view key,
                           Reader const& reader) -> decltype(reader(args))
{
    auto const found = command_argument(args, command, key);
    if (!found)
        return fail("invalid args `{}` for command `{}`: {}", key, command, found.error());
    auto record = reader(**found);
    if (!record)
        return fail("invalid args `{}` for command `{}`: {}", key, command, record.error());
    return record;
}

} // namespace korivane
