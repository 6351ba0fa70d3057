/*
 * Words the error texts shared by the reading templates, outside the templates because none of it
 * depends on the type being read. The functions only return text; the callers turn it into an
 * error.
 */
#include "util/json/record.h"

namespace korivane::json {

namespace detail {

std::string unknown_variant(std::string_view found, std::span<std::string_view const> names)
{
    std::string text = fmt::format("unknown variant `{}`, ", found);
    switch (names.size()) {
    case 0:
        text += "there are no variants";
        break;
    case 1:
        text += fmt::format("expected `{}`", names[0]);
        break;
    case 2:
        text += fmt::format("expected `{}` or `{}`", names[0], names[1]);
        break;
    default:
        text += "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i)
            text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
    return text;
}

std::string missing_field(std::string_view name)
{
    return fmt::format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name)
{
    return fmt::format("duplicate field `{}`", name);
}

std::string invalid_length(std::size_t length, std::string_view expecting)
{
    return fmt::format("invalid length {}, expected {}", length, expecting);
}

// Meant as the expecting part of invalid_length: "struct Rect" and 4 give "struct Rect with 4
// elements". The array reader passes the position of the first missing required field as the
// length.
std::string elements_expectation(std::string_view expecting, std::size_t count)
{
    return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

} // namespace detail

} // namespace korivane::json
