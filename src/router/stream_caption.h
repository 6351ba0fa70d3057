#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "router/stream_sink.h"
#include "util/result.h"

// The live caption of a streaming answer: how much of the first step's instruction has arrived in
// a partial JSON text, and the final reading of a Responses function call's arguments.
namespace korivane {

struct PartialInstruction {
    // The decoded bytes of the first instruction past the old `shown`; empty when nothing new.
    std::string delta;
    std::size_t shown = 0;

    bool operator==(PartialInstruction const&) const = default;
};

// Decodes the string value of the first `"instruction":` key of a partial JSON text, up to its
// closing quote or the end of the text, and answers the part past `shown` (a byte offset into the
// decoded value). Escapes are decoded as JSON does, \uXXXX with surrogate pairs included; an
// escape or a UTF-8 character that the text cuts short is left for the next call, so a piece never
// carries half a character. Pure.
PartialInstruction extract_partial_instruction(std::string_view text, std::size_t shown);

// The number of `"instruction"` keys (a colon after optional white space) in the text: how many
// step instructions the answer has begun.
std::uint64_t count_instruction_keys(std::string_view text);

// The caption state of one model call, and the rule every streaming client applies on each event
// that lengthens its caption source text (the whole text so far).
struct InstructionCaption {
    bool instruction_open = false;
    std::size_t shown = 0;

    void reset() { *this = InstructionCaption {}; }
    // Forwards the new part of the first instruction, if any, to the sink.
    void on_text(std::string_view source_text, StreamSink& sink);
};

// "{label}: function_call arguments didn't match the schema: {reader error} — raw: {arguments}"
Error schema_mismatch_error(std::string_view label, Error const& reader_error, std::string_view arguments);

// The final arguments of a Responses function call read as the answer. Blank arguments fail with
// "{label}: Responses API stream produced no function_call_arguments"; arguments that are not
// exactly one NavigateStepResponse fail with schema_mismatch_error. When nothing of the caption
// was shown while they streamed (`shown` 0) and the answer has steps, the first instruction is
// forwarded as one piece.
Result<NavigateStepResponse> stream_function_arguments(std::string_view label, std::string_view arguments,
                                                       std::size_t shown, StreamSink& sink);

} // namespace korivane
