#include "router/stream_caption.h"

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

// Decodes a JSON string value from just after its opening quote up to its closing quote, or up to
// where the text stops being decodable yet: its end, or an escape or character it cuts short. A
// malformed \u escape ends the decoding too: the answer is broken there and will not parse.
std::string decode_partial_string(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '"')
            break;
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
                return out;
            out.append(text.substr(i + 1, length));
            i += 1 + length;
            continue;
        }
        }

        auto const unit = hex4(text.substr(i + 2));
        if (!unit)
            break;
        i += 6;
        if (is_low_surrogate(*unit)) {
            unicode::append_utf8(out, unicode::REPLACEMENT_CHARACTER);
            continue;
        }
        if (!is_high_surrogate(*unit)) {
            unicode::append_utf8(out, *unit);
            continue;
        }
        std::string_view const rest = text.substr(i);
        if (rest.size() < 6 && could_become_unicode_escape(rest))
            break;
        auto const low = rest.starts_with("\\u") ? hex4(rest.substr(2)) : std::nullopt;
        if (low && is_low_surrogate(*low)) {
            unicode::append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            i += 6;
        } else {
            unicode::append_utf8(out, unicode::REPLACEMENT_CHARACTER);
        }
    }
    return out;
}

std::string_view skip_white_space(std::string_view text)
{
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        if (!unicode::is_white_space(*it))
            return text.substr(it.byte_offset());
    }
    return {};
}

} // namespace

PartialInstruction extract_partial_instruction(std::string_view text, std::size_t shown)
{
    auto const key = text.find(INSTRUCTION_KEY_COLON);
    if (key == std::string_view::npos)
        return { {}, shown };
    std::string_view const value = skip_white_space(text.substr(key + INSTRUCTION_KEY_COLON.size()));
    if (!value.starts_with('"'))
        return { {}, shown };

    std::string decoded = decode_partial_string(value.substr(1));
    std::size_t const length = decoded.size();
    if (length <= shown)
        return { {}, shown };
    if (shown > 0 && is_continuation_byte(decoded[shown]))
        return { {}, length };
    return { decoded.substr(shown), length };
}

std::uint64_t count_instruction_keys(std::string_view text)
{
    std::uint64_t count = 0;
    std::size_t from = 0;
    while (true) {
        auto const at = text.find(INSTRUCTION_KEY, from);
        if (at == std::string_view::npos)
            return count;
        from = at + INSTRUCTION_KEY.size();
        if (skip_white_space(text.substr(from)).starts_with(':'))
            ++count;
    }
}

void InstructionCaption::on_text(std::string_view source_text, StreamSink& sink)
{
    if (!instruction_open) {
        if (source_text.find("\"instruction\":\"") == std::string_view::npos &&
            source_text.find("\"instruction\": \"") == std::string_view::npos)
            return;
        instruction_open = true;
    }
    auto piece = extract_partial_instruction(source_text, shown);
    shown = piece.shown;
    if (!piece.delta.empty())
        forward_stream_chunk(sink, piece.delta,
                             static_cast<std::int64_t>(count_instruction_keys(source_text)));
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
