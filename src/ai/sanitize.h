#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korivane {

// The decoded string value of the first `"field": "..."` pair anywhere in a text that only looks like
// JSON (at any depth, inside or outside a code fence); absent when there is none or its literal is not
// valid JSON. A key whose value is not a string does not count, so a later string value of the same
// key is found instead. `field` is a plain identifier.
std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view field);

} // namespace korivane
