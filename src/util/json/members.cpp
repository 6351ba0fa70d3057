/*
 * Reads parts of a JSON value by checking the type before each access and passing a miss on as
 * null or none, so lookups can be chained. Returned pointers lead into the caller's value.
 */
#include "util/json/members.h"

namespace korivane::json {

Value const* member(Value const& value, char const* key)
{
    if (!value.is_object())
        return nullptr;
    auto const found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::string const* text_member(Value const* object, char const* key)
{
    Value const* text = object ? member(*object, key) : nullptr;
    return text && text->is_string() ? &text->get_ref<std::string const&>() : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(Value const* value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // Tested before the signed read, which could not hold counts above the int64_t maximum.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    auto const signed_value = value->get<std::int64_t>();
    if (signed_value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
}

} // namespace korivane::json
