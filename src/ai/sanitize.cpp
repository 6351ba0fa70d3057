#include "ai/sanitize.h"

#include <nlohmann/json.hpp>

#include "util/regex.h"

namespace korivane {

namespace {

// A JSON string literal after the key and its colon. Written with possessive, unrolled repeats: it
// matches exactly what `"(?:[^"\\]|\\.)*"` matches (a literal has only one way to be read), but
// without a backtracking frame per character, which on a long instruction exhausts the engine's
// limits and silently finds nothing.
constexpr std::string_view FIELD_VALUE_TAIL = R"("\s*:\s*("[^"\\]*+(?:\\.[^"\\]*+)*+"))";

std::optional<std::string> decode_json_string_literal(std::string_view literal)
{
    auto value = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

} // namespace

std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view field)
{
    std::string pattern;
    pattern.reserve(1 + field.size() + FIELD_VALUE_TAIL.size());
    pattern.push_back('"');
    pattern.append(field);
    pattern.append(FIELD_VALUE_TAIL);
    auto regex = Regex::compile(pattern);
    if (!regex)
        return std::nullopt;
    auto captures = regex->captures(text);
    if (!captures)
        return std::nullopt;
    return decode_json_string_literal(captures->str(1));
}

} // namespace korivane
