#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.h"

// The chat message list turned into the Responses interface's form: the system text becomes the
// request's instructions and every other message an input item with typed content parts. Pure.
namespace korivane {

struct ResponsesInput {
    // The system message's text; empty when the list holds none.
    std::string instructions;
    // One {content, role} item per other message, in order.
    std::vector<json::Value> input;
};

ResponsesInput build_responses_input(std::vector<json::Value> const& messages);

// Text parts take `text_type` ("input_text", or "output_text" for the assistant's own words);
// picture parts become "input_image" with the plain data URL, except in an assistant message, which
// cannot carry one. A part of any other type is passed over.
std::vector<json::Value> to_responses_parts(json::Value const& parts, std::string_view text_type,
                                            bool assistant);

} // namespace korivane
