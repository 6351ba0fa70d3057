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

// Reads the string value of the first `"instruction":` key of a JSON text that grows a piece at a
// time. Each call takes up where the previous one stopped, so a whole answer costs time linear in
// its length however small its pieces. The value may follow the colon after any white space.
class InstructionReader {
public:
    // `text` is the whole text so far and begins with the text of the previous call; a text shorter
    // than what was read starts the reading over.
    void read(std::string_view text);
    void restart();
    // The value has begun: the key, its colon and the opening quote of a string have arrived.
    bool opened() const { return m_value_began; }
    // The value decoded so far; complete once its closing quote arrived.
    std::string const& decoded() const { return m_decoded; }

private:
    enum class Stage { key, quote, value, done };
    Stage m_stage = Stage::key;
    // Where the reading goes on in the text.
    std::size_t m_at = 0;
    bool m_value_began = false;
    std::string m_decoded;
};

// Counts the `"instruction"` keys of a growing JSON text, taking up each call where the last stopped.
class InstructionKeyCounter {
public:
    // `text` as for InstructionReader::read.
    std::uint64_t count(std::string_view text);

private:
    std::size_t m_at = 0;
    // A key was found; the white space after it is being skipped to see whether a colon follows.
    bool m_after_key = false;
    std::uint64_t m_count = 0;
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
// that lengthens its caption source text (the whole text so far). The caption opens on the same
// forms the reader decodes: the key, its colon, any white space and the opening quote.
struct InstructionCaption {
    bool instruction_open = false;
    std::size_t shown = 0;

    void reset() { *this = InstructionCaption {}; }
    // Forwards the new part of the first instruction, if any, to the sink. `source_text` begins
    // with the text of the previous call.
    void on_text(std::string_view source_text, StreamSink& sink);
    // The same for a source text that replaced the previous one rather than growing it; what was
    // already shown stays shown.
    void on_new_text(std::string_view source_text, StreamSink& sink);

private:
    InstructionReader m_reader;
    InstructionKeyCounter m_keys;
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
