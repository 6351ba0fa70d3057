#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"

namespace korivane {

// Repairs the steps of a model answer in place, before anything else uses them: an instruction that
// holds the whole JSON answer (often in a code fence) gives back its own instruction and target
// texts; Markdown emphasis and inline code are reduced to their text; element ids leaked into the
// prose ("Click Save (id: 12)") are removed, and one single leaked id becomes the step's
// target_element_id when it has none. Never fails; logs what it changed.
void sanitize_reply(std::vector<GuidanceStep>& steps);

// The decoded string value of the first `"field": "..."` pair anywhere in a text that only looks like
// JSON (at any depth, inside or outside a code fence); absent when there is none or its literal is not
// valid JSON. A key whose value is not a string does not count, so a later string value of the same
// key is found instead. `field` is a plain identifier.
std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view field);

} // namespace korivane
