#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 well-formedness, shared by the JSON reader (which refuses ill-formed text) and the writer
// (which replaces it). Internal to util/json.
namespace korivane::json::detail {

// Length of the well-formed UTF-8 sequence that starts at text[offset] (1 to 4), or 0 when the
// bytes there are ill-formed (overlong forms, surrogates and values past U+10FFFF included).
// When 0, `bad_length` receives the length of the maximal ill-formed subpart (at least 1), so that a
// lossy decoder replaces each such subpart with one U+FFFD.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset, std::size_t& bad_length);

inline std::size_t utf8_sequence_length(std::string_view text, std::size_t offset)
{
    std::size_t ignored = 0;
    return utf8_sequence_length(text, offset, ignored);
}

} // namespace korivane::json::detail
