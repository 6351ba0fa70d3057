/*
 * Reads JSON text in one forward pass, handing out tokens on request and building a tree only when
 * asked. A caller peeks at the kind of the next value, then takes it with scalar(), walks it with
 * next_element() or next_key() after the matching begin call, or drops it with skip(). These calls
 * share m_pos, which moves only forward, and a stack with one flag per open container that tells
 * whether a comma is due. The first error ends the read through TRY. build_into() drives the same
 * calls to fill a Value, and parse() also demands that nothing follows it.
 */
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "util/json/record.h"
#include "util/json/source.h"
#include "util/unicode.h"

namespace korivane::json {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a well-formed number whose conversion left the range of double is too small (it then
// reads as zero) rather than too large: the power of ten of its first significant digit is negative.
bool underflows(std::string_view number)
{
    // Only the sign of the result matters, so no digits are converted. "0.001e-400" has one
    // integer digit and its first non-zero digit at index 3, which gives 1 - 3 - 1 = -3, and -3 -
    // 400 is negative: too small. "1e400" gives 0 + 400: too large.
    std::size_t exponent_at = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, exponent_at);
    if (!mantissa.empty() && mantissa.front() == '-')
        mantissa.remove_prefix(1);
    std::size_t point = mantissa.find('.');
    std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    long long significant_power = 0;
    std::size_t digit_index = 0;
    for (char c : mantissa) {
        if (c == '.')
            continue;
        if (c != '0') {
            significant_power =
                static_cast<long long>(integer_digits) - static_cast<long long>(digit_index) - 1;
            break;
        }
        // Counts digits only; the point is passed over above, so the index stays comparable with
        // integer_digits.
        ++digit_index;
    }
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (char c : digits) {
            exponent = exponent * 10 + (c - '0');
            // Stopping here keeps a very long exponent from overflowing the sum, and its sign is
            // still applied below.
            if (exponent > 1'000'000'000)
                break;
        }
        if (negative)
            exponent = -exponent;
    }
    return significant_power + exponent < 0;
}

} // namespace

// This is the one place that counts lines: a raw line feed inside a string is refused as a control
// character, so line feeds are consumed only between tokens.
void TextSource::skip_white_space()
{
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++m_pos;
        } else if (c == '\n') {
            ++m_pos;
            ++m_line;
            m_line_start = m_pos;
        } else {
            break;
        }
    }
}

// Consumes white space before it answers, so text with only blanks left counts as ended.
bool TextSource::at_end()
{
    skip_white_space();
    return m_pos >= m_text.size();
}

Error TextSource::fail_at(Position where, std::string_view message) const
{
    return Error(fmt::format("{} at line {} column {}", message, where.line, where.column));
}

Error TextSource::fail(std::string message) const
{
    return fail_at(position(), message);
}

// Points one column past position(), at the byte that was looked at but not consumed; fail() is
// for bytes already consumed.
Error TextSource::fail_on_next(std::string_view message) const
{
    Position where = position();
    where.column += 1;
    return fail_at(where, message);
}

Error TextSource::fail_at_end(std::string_view message) const
{
    return fail_at(position(), message);
}

// Lets an error found after the key was read still point at the key. Every key read overwrites
// m_key_end, those of nested objects included.
Error TextSource::fail_at_key(std::string message) const
{
    return fail_at(m_key_end, message);
}

// For a caller that got true from next_element() but wanted no more elements: the error points at
// the comma that introduced the extra one.
Error TextSource::too_many_elements() const
{
    return fail_at(m_last_comma, "trailing characters");
}

Result<void> TextSource::finish()
{
    skip_white_space();
    // Without this check "1 2" would pass as the number 1.
    if (m_pos < m_text.size())
        return std::unexpected(fail_on_next("trailing characters"));
    return {};
}

// Decides by the first byte alone and leaves m_pos on it, where the parse functions expect to
// start. "tru" is therefore announced as a boolean and fails only when it is read.
Result<Kind> TextSource::peek()
{
    skip_white_space();
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing a value"));
    switch (m_text[m_pos]) {
    case 'n':
        return Kind::null;
    case 't':
    case 'f':
        return Kind::boolean;
    case '"':
        return Kind::string;
    case '[':
        return Kind::array;
    case '{':
        return Kind::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return Kind::number;
    default:
        return std::unexpected(fail_on_next("expected value"));
    }
}

Result<Scalar> TextSource::scalar()
{
    switch (TRY(peek())) {
    case Kind::null:
    case Kind::boolean:
        return parse_literal();
    case Kind::number:
        return parse_number();
    case Kind::string: {
        std::string text;
        TRY(parse_string(&text));
        return Scalar(std::move(text));
    }
    case Kind::array:
    case Kind::object:
        break;
    }
    // The bracket has not been consumed, so the error points at it.
    return std::unexpected(fail_on_next("expected a single value"));
}

// Expects m_pos on the 'n', 't' or 'f' that peek() saw. Comparing byte by byte puts the error on
// the first wrong one: "trux" fails at the 'x', while "tru" fails as an early end.
Result<Scalar> TextSource::parse_literal()
{
    char first = m_text[m_pos];
    std::string_view word = first == 'n' ? "null" : first == 't' ? "true" : "false";
    for (char expected : word) {
        if (m_pos >= m_text.size())
            return std::unexpected(fail_at_end("EOF while parsing a value"));
        if (m_text[m_pos] != expected)
            return std::unexpected(fail_on_next("expected ident"));
        ++m_pos;
    }
    if (first == 'n')
        return Scalar(nullptr);
    return Scalar(first == 't');
}

// The JSON grammar is checked by hand before any conversion, because std::from_chars is more
// lenient: it would take "01" or "1." as numbers.
Result<Scalar> TextSource::parse_number()
{
    std::size_t const size = m_text.size();
    auto digit_at = [&](std::size_t i) { return i < size && is_digit(m_text[i]); };
    // Demands at least one digit at the current position, then consumes the whole run. This is
    // what refuses "-", "1." and "1e".
    auto digits_after = [&](std::size_t at) -> Result<void> {
        if (at >= size)
            return std::unexpected(fail_at_end("EOF while parsing a value"));
        if (!is_digit(m_text[at]))
            return std::unexpected(fail_on_next("invalid number"));
        while (digit_at(m_pos))
            ++m_pos;
        return {};
    };

    std::size_t start = m_pos;
    bool negative = m_text[m_pos] == '-';
    if (negative)
        ++m_pos;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (m_pos < size && m_text[m_pos] == '0') {
        ++m_pos;
        if (digit_at(m_pos))
            return std::unexpected(fail_on_next("invalid number"));
    } else {
        TRY(digits_after(m_pos));
    }
    bool is_float = false;
    if (m_pos < size && m_text[m_pos] == '.') {
        ++m_pos;
        is_float = true;
        TRY(digits_after(m_pos));
    }
    if (m_pos < size && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        ++m_pos;
        is_float = true;
        if (m_pos < size && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        TRY(digits_after(m_pos));
    }

    std::string_view text = m_text.substr(start, m_pos - start);
    char const* first = text.data();
    char const* last = text.data() + text.size();
    // Text without a point or exponent stays an exact integer where it fits. 18446744073709551615
    // is still held as unsigned, while 18446744073709551616 falls through to double; below zero
    // the last exact integer is -9223372036854775808.
    if (!is_float) {
        if (!negative) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc {})
                return Scalar(value);
        } else {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc {}) {
                // "-0" is the integer zero, as a generic parser classes it.
                if (value == 0)
                    return Scalar(std::uint64_t { 0 });
                return Scalar(value);
            }
        }
        // Integers beyond 64 bits read as floating point.
    }
    double value = 0;
    auto result = std::from_chars(first, last, value);
    // std::from_chars reports too large and too small with the same code and leaves value
    // untouched, so the text itself has to decide. "-1e-400" becomes -0.0 and "1e400" is an error.
    if (result.ec == std::errc::result_out_of_range) {
        if (underflows(text))
            return Scalar(negative ? -0.0 : 0.0);
        return std::unexpected(fail("number out of range"));
    }
    if (result.ec != std::errc {})
        return std::unexpected(fail("invalid number"));
    return Scalar(value);
}

// Reads exactly four digits, in either case, so the result is at most 0xFFFF. "00e9" runs through
// 0, 0, 14 and ends at 14 * 16 + 9 = 233.
Result<unsigned> TextSource::parse_hex4()
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (m_pos >= m_text.size())
            return std::unexpected(fail_at_end("EOF while parsing a string"));
        char c = m_text[m_pos];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::unexpected(fail_on_next("invalid escape"));
        value = value * 16 + digit;
        ++m_pos;
    }
    return value;
}

// Starts just after the backslash. With a null out the escape is checked in full but nothing is
// stored.
Result<void> TextSource::parse_escape(std::string* out)
{
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing a string"));
    char escape = m_text[m_pos++];
    char plain = 0;
    switch (escape) {
    case '"':
        plain = '"';
        break;
    case '\\':
        plain = '\\';
        break;
    case '/':
        plain = '/';
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u': {
        unsigned code_point = TRY(parse_hex4());
        // A trailing surrogate is legal only as the second half of a pair, which is consumed
        // below, so meeting one here is an error.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            return std::unexpected(fail("invalid unicode code point"));
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // A leading surrogate must be followed by the escape of a trailing one; a lone
            // surrogate has no UTF-8 form.
            for (char expected : { '\\', 'u' }) {
                if (m_pos >= m_text.size())
                    return std::unexpected(fail_at_end("EOF while parsing a string"));
                if (m_text[m_pos] != expected)
                    return std::unexpected(fail("lone leading surrogate in hex escape"));
                ++m_pos;
            }
            unsigned trailing = TRY(parse_hex4());
            if (trailing < 0xDC00 || trailing > 0xDFFF)
                return std::unexpected(fail("lone leading surrogate in hex escape"));
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
        }
        if (out != nullptr)
            unicode::append_utf8(*out, static_cast<char32_t>(code_point));
        return {};
    }
    default:
        return std::unexpected(fail("invalid escape"));
    }
    if (out != nullptr)
        *out += plain;
    return {};
}

// Expects m_pos on the opening quotation mark. Text is appended to *out without clearing it first;
// a null out checks the string without keeping it.
Result<void> TextSource::parse_string(std::string* out)
{
    std::size_t const size = m_text.size();
    ++m_pos; // the opening quotation mark
    while (true) {
        std::size_t run_start = m_pos;
        while (m_pos < size) {
            // Where char is signed, bytes from 0x80 up would be negative and pass for control
            // characters without this cast.
            auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++m_pos;
        }
        // A run ends at an ASCII byte, which no multi-byte UTF-8 sequence contains, so checking
        // each run on its own checks the whole string.
        std::string_view run = m_text.substr(run_start, m_pos - run_start);
        // Runs before the test for the end of the text, so input cut off inside a multi-byte
        // sequence is reported as a bad code point, not as an early end.
        if (!unicode::is_valid_utf8(run))
            return std::unexpected(fail("invalid unicode code point"));
        if (out != nullptr)
            out->append(run);
        if (m_pos >= size)
            return std::unexpected(fail_at_end("EOF while parsing a string"));
        char c = m_text[m_pos];
        if (c == '"') {
            ++m_pos;
            return {};
        }
        if (c != '\\')
            return std::unexpected(
                fail_on_next("control character (\\u0000-\\u001F) found while parsing a string"));
        ++m_pos;
        TRY(parse_escape(out));
    }
}

Result<void> TextSource::open(char bracket)
{
    skip_white_space();
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing a value"));
    if (m_text[m_pos] != bracket)
        return std::unexpected(fail_on_next(bracket == '[' ? "expected `[`" : "expected `{`"));
    // The stack size is the number of containers already open, so MAX_DEPTH of them may nest and
    // the next one is refused before its bracket is consumed.
    if (m_open_at_start.size() >= MAX_DEPTH)
        return std::unexpected(fail_on_next("recursion limit exceeded"));
    ++m_pos;
    // The 1 means that nothing has been read in this container yet, so no comma is expected before
    // its first item.
    m_open_at_start.push_back(1);
    return {};
}

Result<void> TextSource::begin_array()
{
    return open('[');
}

Result<void> TextSource::begin_object()
{
    return open('{');
}

// True leaves m_pos before an element, which the caller must read or skip before calling again;
// false means the bracket was consumed and the container closed. For "[1,2]" the calls give true,
// true after the comma, then false.
Result<bool> TextSource::next_element()
{
    skip_white_space();
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing a list"));
    char c = m_text[m_pos];
    if (c == ']') {
        ++m_pos;
        m_open_at_start.pop_back();
        return false;
    }
    // The byte is not examined here: in "[,1]" the comma is refused when the caller tries to read
    // the value.
    if (m_open_at_start.back()) {
        m_open_at_start.back() = 0;
        return true;
    }
    if (c != ',')
        return std::unexpected(fail_on_next("expected `,` or `]`"));
    // Kept for too_many_elements(), one column on like fail_on_next(), and taken before the comma
    // is consumed.
    m_last_comma = position();
    m_last_comma.column += 1;
    ++m_pos;
    skip_white_space();
    if (m_pos < m_text.size() && m_text[m_pos] == ']')
        return std::unexpected(fail_on_next("trailing comma"));
    return true;
}

// An empty optional means the object was closed. Otherwise the view refers to m_key, which the
// next key read overwrites, even one in a nested object, so use or copy it before reading the
// member's value.
Result<std::optional<std::string_view>> TextSource::next_key()
{
    skip_white_space();
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing an object"));
    char c = m_text[m_pos];
    if (c == '}') {
        ++m_pos;
        m_open_at_start.pop_back();
        return std::optional<std::string_view>();
    }
    if (!m_open_at_start.back()) {
        if (c != ',')
            return std::unexpected(fail_on_next("expected `,` or `}`"));
        ++m_pos;
        skip_white_space();
        if (m_pos >= m_text.size())
            return std::unexpected(fail_at_end("EOF while parsing an object"));
        c = m_text[m_pos];
        if (c == '}')
            return std::unexpected(fail_on_next("trailing comma"));
    }
    m_open_at_start.back() = 0;
    if (c != '"')
        return std::unexpected(fail_on_next("key must be a string"));
    // parse_string() appends, so the previous key has to go first.
    m_key.clear();
    TRY(parse_string(&m_key));
    m_key_end = position();
    skip_white_space();
    if (m_pos >= m_text.size())
        return std::unexpected(fail_at_end("EOF while parsing an object"));
    if (m_text[m_pos] != ':')
        return std::unexpected(fail_on_next("expected `:`"));
    // With the colon consumed, the next call can peek at the member's value directly.
    ++m_pos;
    return std::optional<std::string_view>(m_key);
}

// Recursion here is bounded by MAX_DEPTH: every level first passes open().
Result<void> TextSource::skip()
{
    switch (TRY(peek())) {
    case Kind::null:
    case Kind::boolean:
        TRY(parse_literal());
        return {};
    case Kind::number:
        TRY(parse_number());
        return {};
    case Kind::string:
        // Skipped text is held to the same rules as text that is read; the string is just not
        // stored.
        return parse_string(nullptr);
    case Kind::array:
        TRY(open('['));
        while (TRY(next_element()))
            TRY(skip());
        return {};
    case Kind::object:
        TRY(open('{'));
        // Keys still pass through m_key, so skipping an object invalidates a key view obtained
        // earlier.
        while (TRY(next_key()).has_value())
            TRY(skip());
        return {};
    }
    return {};
}

namespace {

// Builds the next value of the source in place: a large document is neither copied nor moved
// level by level on its way up, which made reading a few megabytes cost more than its share.
Result<void> build_into(TextSource& source, Value& out)
{
    switch (TRY(source.peek())) {
    case Kind::array: {
        TRY(source.begin_array());
        out = Value::array();
        while (TRY(source.next_element())) {
            // The slot is added first and filled where it stands. The reference stays good during
            // the recursion because this array does not grow until the call returns.
            out.push_back(Value());
            TRY(build_into(source, out.back()));
        }
        return {};
    }
    case Kind::object: {
        TRY(source.begin_object());
        out = Value::object();
        while (true) {
            // The member is looked up before the recursion, since nested keys replace the text
            // this view refers to.
            auto key = TRY(source.next_key());
            if (!key)
                break;
            // A key given twice keeps its last value, as in any generic parse.
            Value& member = out[std::string(*key)];
            member = Value();
            TRY(build_into(source, member));
        }
        return {};
    }
    default:
        break;
    }
    // Only single values are left here. scalar() peeks again at the same byte, which is harmless
    // because peek() does not consume it.
    Scalar found = TRY(source.scalar());
    std::visit(
        [&out](auto&& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                out = Value(nullptr);
            else
                out = Value(std::move(value));
        },
        std::move(found));
    return {};
}

} // namespace

Result<Value> TextSource::build_value()
{
    Value out;
    TRY(build_into(*this, out));
    return out;
}

Result<Value const*> TextSource::capture()
{
    // The value is kept in the source, so the returned pointer sees new content after the next
    // successful capture(). A failed one returns before the assignment and leaves the old value.
    m_captured = TRY(build_value());
    return &m_captured;
}

// Declared with the typed readers; here, where the value is built in place and handed over whole.
Result<Value> parse(std::string_view text)
{
    TextSource source(text);
    Value out;
    TRY(build_into(source, out));
    // A failure here or above discards the partly built value, so the caller gets a whole document
    // or an error.
    TRY(source.finish());
    return out;
}

} // namespace korivane::json
