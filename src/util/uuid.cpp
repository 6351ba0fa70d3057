/*
 * Reads, writes and generates UUIDs. Parsing picks a text form by length alone, strips its
 * wrapping and hyphens and turns the remaining 32 digits into 16 bytes. When that fails, a second
 * and separate pass over the original text works out the message, so the two must agree on which
 * forms exist. Random UUIDs are 16 random bytes with the version and variant bits overwritten.
 */
#include "util/uuid.h"

#include <algorithm>
#include <optional>

#include <sodium.h>

#include "util/unicode.h"

namespace korivane {
namespace {

constexpr std::string_view URN_PREFIX = "urn:uuid:";
// Byte offsets within the 36-character form. A group starts one past the hyphen before it, so
// these three tables have to change together.
constexpr std::array<std::size_t, 4> HYPHEN_AT { 8, 13, 18, 23 };
constexpr std::array<std::size_t, 5> GROUP_START { 0, 9, 14, 19, 24 };
constexpr std::array<std::size_t, 5> GROUP_LENGTH { 8, 4, 4, 4, 12 };

// The optional keeps the digit '0', whose value is 0, apart from a character that is no digit.
std::optional<std::uint8_t> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// 32 hexadecimal digits, nothing else.
std::optional<Uuid::Bytes> parse_digits(std::string_view digits)
{
    if (digits.size() != 32)
        return std::nullopt;
    Uuid::Bytes bytes {};
    for (std::size_t i = 0; i < 16; ++i) {
        auto const high = hex_value(digits[2 * i]);
        auto const low = hex_value(digits[2 * i + 1]);
        if (!high || !low)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return bytes;
}

std::optional<Uuid::Bytes> parse_hyphenated(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const hyphen_place = std::find(HYPHEN_AT.begin(), HYPHEN_AT.end(), i) != HYPHEN_AT.end();
        // Fails both ways: on a hyphen inside a group and on another character where a hyphen
        // belongs.
        if (hyphen_place != (text[i] == '-'))
            return std::nullopt;
        if (!hyphen_place)
            digits.push_back(text[i]);
    }
    return parse_digits(digits);
}

std::optional<Uuid::Bytes> parse_any_form(std::string_view text)
{
    // The lengths differ for each form, so one attempt is enough: 38 is 36 plus two braces, 45 is
    // 36 plus the 9 characters of the prefix.
    switch (text.size()) {
    case 32:
        return parse_digits(text);
    case 36:
        return parse_hyphenated(text);
    case 38:
        if (text.front() == '{' && text.back() == '}')
            return parse_hyphenated(text.substr(1, 36));
        return std::nullopt;
    case 45:
        if (text.starts_with(URN_PREFIX))
            return parse_hyphenated(text.substr(URN_PREFIX.size()));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Why a text is no UUID: the first character that cannot belong to one, else a wrong length,
// number of groups or group length. Positions count bytes from 1.
std::string diagnose(std::string_view input)
{
    // Must precede the walk over code points below, which decodes the text.
    if (!unicode::is_valid_utf8(input))
        return "non-UTF8 input";
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    // The size test also keeps front() and back() from being called on empty input.
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2);
        offset = 1;
        simple = false;
    } else if (input.starts_with(URN_PREFIX)) {
        body = input.substr(URN_PREFIX.size());
        offset = URN_PREFIX.size();
        simple = false;
    }

    std::size_t hyphens = 0;
    std::array<std::size_t, 4> hyphen_positions {};
    for (auto it = unicode::code_points(body).begin(); it != unicode::code_points(body).end(); ++it) {
        char32_t const c = *it;
        if (c == U'-') {
            // Only the first four positions are stored, but counting goes on, so five hyphens are
            // reported as 6 groups.
            if (hyphens < hyphen_positions.size())
                hyphen_positions[hyphens] = it.byte_offset();
            ++hyphens;
        } else if (c >= 0x80 || !hex_value(static_cast<char>(c))) {
            // The offset puts back the prefix that was cut off, and 1 makes the position
            // one-based: the g in "{g}" is found at 2.
            return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                               "[0-9a-fA-F-], found `{}` at {}",
                               unicode::to_utf8(c), it.byte_offset() + offset + 1);
        }
    }
    // Empty input lands here with "found 0". Braced or URN text without hyphens goes on to the
    // group count and reports 1 group.
    if (hyphens == 0 && simple)
        return fmt::format("invalid length: expected length 32 for simple format, found {}", input.size());
    if (hyphens != 4)
        return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
    // Stops at the first misplaced hyphen. The hyphens before it are in place, so GROUP_START
    // holds for this group and the subtraction cannot wrap: a first hyphen at 7 gives "group 0:
    // expected 8, found 7".
    for (std::size_t group = 0; group < hyphen_positions.size(); ++group) {
        if (hyphen_positions[group] != HYPHEN_AT[group])
            return fmt::format("invalid group length in group {}: expected {}, found {}", group,
                               GROUP_LENGTH[group], hyphen_positions[group] - GROUP_START[group]);
    }
    // With four hyphens in place the body has at least 24 bytes, so only the last group can be
    // wrong.
    return fmt::format("invalid group length in group 4: expected 12, found {}",
                       body.size() - GROUP_START[4]);
}

void fill_random(Uuid::Bytes& bytes)
{
    // sodium_init may run any number of times from any thread; it seeds nothing we depend on
    // beyond making randombytes use the kernel's generator.
    static bool const ready = sodium_init() >= 0;
    (void)ready;
    randombytes_buf(bytes.data(), bytes.size());
}

} // namespace

Uuid Uuid::new_v4()
{
    Bytes bytes {};
    fill_random(bytes);
    // Keeps the low four random bits: 0xAB becomes 0x4B, and version() reads the 4 back from the
    // high half.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

Result<Uuid> Uuid::parse(std::string_view text)
{
    if (auto const bytes = parse_any_form(text))
        return Uuid(*bytes);
    // diagnose assumes the text has already failed; it would return a message for a valid UUID
    // too.
    return fail(diagnose(text));
}

// Upper-case digits pass, so accepted text can still differ from what to_string() writes for the
// same UUID.
bool Uuid::is_canonical(std::string_view text)
{
    return parse_hyphenated(text).has_value();
}

std::string Uuid::to_simple_string() const
{
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (auto byte : m_bytes) {
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 0x0F]);
    }
    return out;
}

std::string Uuid::to_string() const
{
    std::string const digits = to_simple_string();
    // These offsets count digits without hyphens, unlike GROUP_START.
    return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                       digits.substr(16, 4), digits.substr(20));
}

} // namespace korivane
