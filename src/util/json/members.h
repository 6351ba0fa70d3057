#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json/value.h"

// Reading loosely shaped JSON from outside (provider replies, model arguments) without throwing:
// a member that is missing or of another type reads as absent.
namespace korivane::json {

// The member `key` of an object; null when the value is no object or has no such member.
Value const* member(Value const& value, char const* key);
// The text of the member `key`; null when `object` is null or the member is absent or no string.
std::string const* text_member(Value const* object, char const* key);
// The value as a count: an integer that is not negative; none when it is null, of another type or
// negative.
std::optional<std::uint64_t> non_negative_integer(Value const* value);

} // namespace korivane::json
