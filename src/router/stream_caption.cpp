#include "router/stream_caption.h"

#include <algorithm>
#include <optional>

#include "ai/answer_reader.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view INSTRUCTION_KEY = "\"instruction\"";
constexpr std::string_view INSTRUCTION_KEY_COLON = "\"instruction\":";

bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character that begins with this byte; 1 for a byte that begins none, which
// is copied as it is.
std::size_t character_length(char lead)
{
    auto const byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0 && byte <= 0xF4)
        return 4;
    if (byte >= 0xE0)
        return byte <= 0xEF ? 3 : 1;
    if (byte >= 0xC2)
        return 2;
    return 1;
}

std::optional<char32_t> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<char32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<char32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<char32_t>(c - 'A' + 10);
    return std::nullopt;
}

// The four hexadecimal digits at the start of the text; none when they are not all there.
std::optional<char32_t> hex4(std::string_view text)
{
    if (text.size() < 4)
        return std::nullopt;
    char32_t unit = 0;
    for (char c : text.substr(0, 4)) {
        auto const digit = hex_digit(c);
        if (!digit)
            return std::nullopt;
        unit = unit * 16 + *digit;
    }
    return unit;
}

bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether the text could still grow into a \uXXXX escape: a cut-short escape that the next piece
// may complete.
bool could_become_unicode_escape(std::string_view rest)
{
    static constexpr std::string_view shape = "\\u";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i < shape.size() ? rest[i] != shape[i] : !hex_digit(rest[i]))
            return false;
    }
    return true;
}

// Where decoding a JSON string value stopped: the bytes it used, and whether they ended with the
// closing quote.
struct DecodeStop {
    std::size_t used = 0;
    bool closed = false;
};

// Decodes a JSON string value, from just after its opening quote or from where an earlier call
// stopped, into `out` up to its closing quote, or up to where the text stops being decodable yet:
// its end, or an escape or character it cuts short, which the next call takes up again. A malformed
// \u escape stops the decoding for good: the answer is broken there and will not parse.
DecodeStop decode_partial_string(std::string_view text, std::string& out)
{
    std::size_t i = 0;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '"')
            return { i + 1, true };
        if (c != '\\') {
            std::size_t const length = character_length(c);
            if (i + length > text.size())
                break;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (i + 1 >= text.size())
            break;
        char const escaped = text[i + 1];
        switch (escaped) {
        case 'n':
            out += '\n';
            i += 2;
            continue;
        case 't':
            out += '\t';
            i += 2;
            continue;
        case 'r':
            out += '\r';
            i += 2;
            continue;
        case 'b':
            out += '\b';
            i += 2;
            continue;
        case 'f':
            out += '\f';
            i += 2;
            continue;
        case 'u':
            break;
        default: {
            // A quote, a backslash, a slash, or a character JSON does not escape: the character alone.
            std::size_t const length = character_length(escaped);
            if (i + 1 + length > text.size())
                return { i, false };
            out.append(text.substr(i + 1, length));
            i += 1 + length;
            continue;
        }
        }

        auto const unit = hex4(text.substr(i + 2));
        if (!unit)
            break;
        if (is_low_surrogate(*unit)) {
            unicode::append_utf8(out, unicode::REPLACEMENT_CHARACTER);
            i += 6;
            continue;
        }
        if (!is_high_surrogate(*unit)) {
            unicode::append_utf8(out, *unit);
            i += 6;
            continue;
        }
        std::string_view const rest = text.substr(i + 6);
        if (rest.size() < 6 && could_become_unicode_escape(rest))
            break;
        auto const low = rest.starts_with("\\u") ? hex4(rest.substr(2)) : std::nullopt;
        if (low && is_low_surrogate(*low)) {
            unicode::append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            i += 12;
        } else {
            unicode::append_utf8(out, unicode::REPLACEMENT_CHARACTER);
            i += 6;
        }
    }
    return { i, false };
}

// Moves `at` past the white space that begins there. False when the text ends first, or inside a
// character that the next piece completes.
bool skip_white_space(std::string_view text, std::size_t& at)
{
    while (at < text.size()) {
        auto const byte = static_cast<unsigned char>(text[at]);
        std::size_t const length = character_length(text[at]);
        if (at + length > text.size())
            return false;
        char32_t const c =
            byte < 0x80 ? char32_t { byte } : unicode::to_utf32(text.substr(at, length)).front();
        if (!unicode::is_white_space(c))
            return true;
        at += length;
    }
    return false;
}

// The answer for a caller that has shown `shown` bytes of the decoded instruction so far.
PartialInstruction piece_past(std::string const& decoded, std::size_t shown)
{
    std::size_t const length = decoded.size();
    if (length <= shown)
        return { {}, shown };
    if (shown > 0 && is_continuation_byte(decoded[shown]))
        return { {}, length };
    return { decoded.substr(shown), length };
}

} // namespace

void InstructionReader::read(std::string_view text)
{
    // A text that is not longer than what was read is another text, not more of the same one.
    if (text.size() < m_at)
        restart();
    for (;;) {
        switch (m_stage) {
        case Stage::key: {
            auto const key = text.find(INSTRUCTION_KEY_COLON, m_at);
            if (key == std::string_view::npos) {
                // A key cut short by the end of the text is looked for again with the next piece.
                if (text.size() >= INSTRUCTION_KEY_COLON.size())
                    m_at = std::max(m_at, text.size() - INSTRUCTION_KEY_COLON.size() + 1);
                return;
            }
            m_at = key + INSTRUCTION_KEY_COLON.size();
            m_stage = Stage::quote;
            continue;
        }
        case Stage::quote:
            if (!skip_white_space(text, m_at))
                return;
            if (text[m_at] != '"') {
                m_stage = Stage::done;
                return;
            }
            ++m_at;
            m_stage = Stage::value;
            m_value_began = true;
            continue;
        case Stage::value: {
            auto const stop = decode_partial_string(text.substr(m_at), m_decoded);
            m_at += stop.used;
            if (stop.closed)
                m_stage = Stage::done;
            return;
        }
        case Stage::done:
            return;
        }
    }
}

void InstructionReader::restart()
{
    *this = InstructionReader {};
}

std::uint64_t InstructionKeyCounter::count(std::string_view text)
{
    if (text.size() < m_at)
        *this = InstructionKeyCounter {};
    for (;;) {
        if (m_after_key) {
            if (!skip_white_space(text, m_at))
                return m_count;
            m_after_key = false;
            // The search goes on right after the key: white space and a colon never begin one.
            if (text[m_at] == ':')
                ++m_count;
            continue;
        }
        auto const key = text.find(INSTRUCTION_KEY, m_at);
        if (key == std::string_view::npos) {
            if (text.size() >= INSTRUCTION_KEY.size())
                m_at = std::max(m_at, text.size() - INSTRUCTION_KEY.size() + 1);
            return m_count;
        }
        m_at = key + INSTRUCTION_KEY.size();
        m_after_key = true;
    }
}

PartialInstruction extract_partial_instruction(std::string_view text, std::size_t shown)
{
    InstructionReader reader;
    reader.read(text);
    return piece_past(reader.decoded(), shown);
}

std::uint64_t count_instruction_keys(std::string_view text)
{
    return InstructionKeyCounter {}.count(text);
}

void InstructionCaption::on_text(std::string_view source_text, StreamSink& sink)
{
    m_reader.read(source_text);
    if (!m_reader.opened())
        return;
    instruction_open = true;
    auto piece = piece_past(m_reader.decoded(), shown);
    shown = piece.shown;
    if (!piece.delta.empty())
        forward_stream_chunk(sink, piece.delta, static_cast<std::int64_t>(m_keys.count(source_text)));
}

void InstructionCaption::on_new_text(std::string_view source_text, StreamSink& sink)
{
    m_reader.restart();
    m_keys = InstructionKeyCounter {};
    on_text(source_text, sink);
}

Error schema_mismatch_error(std::string_view label, Error const& reader_error, std::string_view arguments)
{
    return Error::format("{}: function_call arguments didn't match the schema: {} \u2014 raw: {}", label,
                         reader_error.render(), arguments);
}

Result<NavigateStepResponse> stream_function_arguments(std::string_view label, std::string_view arguments,
                                                       std::size_t shown, StreamSink& sink)
{
    if (unicode::trim(arguments).empty())
        return fail("{}: Responses API stream produced no function_call_arguments", label);
    auto response = navigate_step_response_from_text(arguments);
    if (!response)
        return std::unexpected(schema_mismatch_error(label, response.error(), arguments));
    if (shown == 0 && !response->steps.empty())
        forward_stream_chunk(sink, response->steps.front().instruction,
                             static_cast<std::int64_t>(response->steps.size()));
    return response;
}

} // namespace korivane
