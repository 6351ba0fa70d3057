/*
 * Extracts the scheme and host from an absolute URL and writes a host back as text. parse_url_host
 * cleans the input, reads the scheme and passes the rest to the file or authority parser; both use
 * parse_host, which decides between IPv6, opaque, IPv4 and domain hosts. Those two parsers return
 * a nested optional: an absent outer value means the URL is refused, an absent inner one means it
 * is acceptable but has no host. User information, port and path are not returned, though a bad
 * port still refuses the URL.
 */
#include "util/url_host.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "util/text.h"
#include "util/unicode.h"

namespace korivane::url {
namespace {

bool is_ascii_alpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c)
{
    return is_ascii_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// The caller must have checked is_ascii_hex. Setting bit 0x20 folds upper case to lower, so "F"
// and "f" both give 15.
int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Compares exactly, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

bool is_forbidden_host_code_point(char c)
{
    // The explicit length is needed because the list begins with a NUL, which would otherwise end
    // the string at once.
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}
bool is_forbidden_domain_code_point(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// The input with leading and trailing C0 controls and spaces removed, and every tab and newline
// anywhere dropped, as the parser first does.
std::string clean_input(std::string_view input)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char const c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    return cleaned;
}

// A "%" without two hex digits after it is copied as it stands. Decoding is a single pass: "%2541"
// becomes "%41", not "A". The result can be arbitrary bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// Empty parts are kept: "a." gives "a" and "", and an empty text gives one empty part. The result
// therefore has at least one element, which callers rely on when they use back(). The views point
// into the given text.
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix). Values
// too large for any address saturate, which the caller then refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // A lone "0" stays decimal; the prefix rules need at least two characters.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" gets here with nothing left, and it counts as zero.
    if (input.empty())
        return 0;
    // Above the largest limit in parse_ipv4 (2^32), yet small enough that multiplying by 16 and
    // adding a digit cannot overflow 64 bits.
    constexpr std::uint64_t SATURATED = std::uint64_t { 1 } << 40;
    std::uint64_t value = 0;
    for (char const c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        if (digit < 0)
            return std::nullopt;
        value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), SATURATED);
    }
    return value;
}

// Decides whether a domain must be read as an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view const last = parts.back();
    // Digits alone are enough even if they make no valid number: "a.09" counts as ending in a
    // number, so parse_host then refuses it as a bad address instead of keeping it as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<Ipv4Host> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto const part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last part covers 5 - n bytes for n parts: below 256 with four parts, below 2^24 with
    // two, below 2^32 with one.
    std::uint64_t const limit = std::uint64_t { 1 } << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return Ipv4Host { static_cast<std::uint32_t>(address) };
}

// Reads the text between the brackets. Pieces are stored from the left as they come, and compress
// remembers the index just after "::"; the pieces read after it are moved to the right end once
// the input is used up. The parser relies on pieces starting at zero, since skipped ones are never
// written.
std::optional<Ipv6Host> parse_ipv6(std::string_view input)
{
    Ipv6Host host;
    auto& address = host.pieces;
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Gives -1 past the end, so the code can look ahead without separate bounds checks.
    auto const at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : -1; };

    // A leading colon is allowed only as part of "::".
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        // The colon that ended the previous piece is already consumed, so one found here is the
        // second of "::". It may appear only once, otherwise the number of zero pieces would be
        // ambiguous.
        if (at(pointer) == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(pointer) != -1 && is_ascii_hex(static_cast<char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        // The digits just read were really the first decimal part of an embedded IPv4 address, so
        // the pointer goes back to read them again in base ten.
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            pointer -= length;
            // The IPv4 tail fills two pieces, so it must begin at piece 6 or earlier.
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    unsigned const number = static_cast<unsigned>(at(pointer) - '0');
                    // A further digit after a zero is refused, so "01" is not accepted here,
                    // unlike in a plain IPv4 host. Checking against 255 after each digit also
                    // keeps the value small.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal parts share one piece: "1.2" becomes 1 * 256 + 2 = 0x0102. The index
                // advances after the second and fourth parts.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        // A single colon must be followed by something, so "1:" fails. Any character other than a
        // colon or the end also fails, which includes a fifth hex digit.
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
        // "1::2" compress is 2 and piece_index 3, so one swap exchanges pieces 2 and 7.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return host;
}

struct UidnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Domain to ASCII with UTS #46 as the standard asks when it is not strict: nontransitional, bidi
// and joiner checks on, STD3 rules, hyphen checks and DNS lengths off.
std::optional<std::string> domain_to_ascii(std::string const& domain)
{
    bool const ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Plain ASCII needs only lower-casing. Labels with "xn--" still go to ICU, which has to
    // validate the encoded form; the test follows the lower-casing so that "XN--" is caught too.
    if (ascii) {
        std::string lowered = to_lower_ascii(domain);
        auto const labels = split_on_dots(lowered);
        if (std::none_of(labels.begin(), labels.end(),
                         [](std::string_view label) { return label.starts_with("xn--"); }))
            return lowered;
    }
    // Opened once on first use and shared by later calls. If opening fails, the null pointer is
    // kept, and each domain that needs ICU is refused.
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    }();
    if (!idna)
        return std::nullopt;
    // ICU reports these in info.errors even though the call itself succeeds, so the length and
    // hyphen checks are switched off by masking them out.
    constexpr std::uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    // The first size is a guess. On overflow ICU returns the length it needs, and the second
    // attempt uses that plus room for a terminator.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t const length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~IGNORED) != 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// Hosts of non-special schemes are neither percent-decoded nor lower-cased: bytes outside
// printable ASCII are escaped and existing "%" sequences stay. An empty input gives an empty host,
// not a failure.
std::optional<Host> parse_opaque_host(std::string_view input)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (char const c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0xF];
        } else {
            encoded += c;
        }
    }
    return OpaqueHost { std::move(encoded) };
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque)
{
    // Brackets mean IPv6 for every scheme, so this comes before the opaque case.
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return *address;
    }
    if (is_opaque)
        return parse_opaque_host(input);
    // Percent-decoding comes before the domain mapping, so "ex%61mple.com" and "example.com" give
    // the same host. Bytes that are not UTF-8 turn into U+FFFD and are left to the ICU step.
    std::string const domain = unicode::from_utf8_lossy(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    // The mapping can remove characters, so a domain that was not empty may become empty here.
    if (!ascii_domain || ascii_domain->empty())
        return std::nullopt;
    // Checked after decoding and mapping, so a delimiter written as "%2F" or produced by the
    // mapping is refused as well.
    if (std::any_of(ascii_domain->begin(), ascii_domain->end(), is_forbidden_domain_code_point))
        return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return *address;
    }
    return DomainHost { std::move(*ascii_domain) };
}

bool is_empty_host(Host const& host)
{
    if (auto const* domain = std::get_if<DomainHost>(&host))
        return domain->name.empty();
    if (auto const* opaque = std::get_if<OpaqueHost>(&host))
        return opaque->text.empty();
    return false;
}

// The authority after the slashes: user information up to the last "@", the host, an optional
// port. `rest` runs to the end of the input; the authority ends at the first "/", "?" or "#" (or
// "\" for special schemes).
std::optional<std::optional<Host>> parse_authority(std::string_view rest, bool special)
{
    // find_first_of may give npos, and substr then takes the whole rest.
    auto const end = rest.find_first_of(special ? std::string_view("/?#\\") : std::string_view("/?#"));
    std::string_view authority = rest.substr(0, end);
    // The last "@" counts, so in "a@b@host" the user information is "a@b". User information with
    // no host after it is refused.
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty())
            return std::nullopt;
    }
    // Colons inside brackets belong to an IPv6 address, so only the first one outside them starts
    // the port: "[::1]:80" splits after the "]".
    bool inside_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        char const c = authority[i];
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
        if (c == '[')
            inside_brackets = true;
        else if (c == ']')
            inside_brackets = false;
    }
    std::string_view const host_text = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host_text.empty())
            return std::nullopt;
        std::string_view const port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), is_ascii_digit))
            return std::nullopt;
        // Leading zeros do not count towards the length: "00080" is 80, and an empty or all-zero
        // port passes. The limit of five digits is tested first, so stoul cannot go out of range.
        auto const significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
        if (significant.size() > 5 || (!significant.empty() && std::stoul(std::string(significant)) > 65535))
            return std::nullopt;
    }
    if (special && host_text.empty())
        return std::nullopt;
    auto host = parse_host(host_text, !special);
    if (!host)
        return std::nullopt;
    if (is_empty_host(*host))
        return std::optional<Host>();
    return std::optional<Host>(std::move(*host));
}

// A file URL's host: what follows "file://" up to the path; a drive letter ("C:") is a path.
std::optional<std::optional<Host>> parse_file_host(std::string_view rest)
{
    auto const is_slash = [](char c) { return c == '/' || c == '\\'; };
    // Without two slashes, as in "file:/tmp", there is only a path, so the host is absent but the
    // URL is accepted.
    if (rest.empty() || !is_slash(rest[0]) || rest.size() < 2 || !is_slash(rest[1]))
        return std::optional<Host>();
    rest.remove_prefix(2);
    std::string_view const buffer = rest.substr(0, rest.find_first_of("/\\?#"));
    bool const drive_letter =
        buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
    if (drive_letter || buffer.empty())
        return std::optional<Host>();
    auto host = parse_host(buffer, false);
    if (!host)
        return std::nullopt;
    // "localhost" is treated as no host. The comparison comes after parse_host, so other letter
    // cases and percent-encoded spellings match too.
    if (auto const* domain = std::get_if<DomainHost>(&*host); domain && domain->name == "localhost")
        return std::optional<Host>();
    return std::optional<Host>(std::move(*host));
}

} // namespace

// Absent for input without a scheme, so relative references are refused, and for a host or port
// that does not parse. The parts of the result own their text, since the cleaned input they are
// read from is local.
std::optional<ParsedUrl> parse_url_host(std::string_view raw_input)
{
    std::string const input = clean_input(raw_input);
    if (input.empty() || !is_ascii_alpha(input[0]))
        return std::nullopt;
    // Starts at 1 because the first character was already checked to be a letter; digits, "+", "-"
    // and "." are allowed only after it.
    std::size_t colon = 1;
    while (colon < input.size() && input[colon] != ':') {
        char const c = input[colon];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        ++colon;
    }
    if (colon == input.size())
        return std::nullopt;

    ParsedUrl parsed;
    parsed.scheme = to_lower_ascii(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    bool const special = is_special_scheme(parsed.scheme);

    std::optional<std::optional<Host>> host;
    if (parsed.scheme == "file") {
        host = parse_file_host(rest);
    } else if (special) {
        // Any run of slashes and backslashes, none included, leads to the authority.
        rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
        // Both "http:example.com" and "http:\\example.com" arrive here with the host first.
        host = parse_authority(rest, true);
    } else if (rest.starts_with("//")) {
        host = parse_authority(rest.substr(2), false);
    } else {
        // No authority, as in "mailto:user": the URL is accepted with an absent host.
        host = std::optional<Host>();
    }
    if (!host)
        return std::nullopt;
    parsed.host = std::move(*host);
    return parsed;
}

// Gives IPv4 as four decimal numbers and IPv6 in brackets with lower-case hex. Domains and opaque
// hosts are returned as stored.
std::string serialize_host(Host const& host)
{
    if (auto const* v4 = std::get_if<Ipv4Host>(&host))
        return fmt::format("{}.{}.{}.{}", v4->address >> 24, (v4->address >> 16) & 0xFF,
                           (v4->address >> 8) & 0xFF, v4->address & 0xFF);
    if (auto const* v6 = std::get_if<Ipv6Host>(&host)) {
        auto const& pieces = v6->pieces;
        // The first longest run of two or more zero pieces is written "::".
        std::optional<std::size_t> compress;
        // Starting at 1 means a single zero piece is never shortened, and the strict comparison
        // below keeps the earlier of two equal runs.
        std::size_t best = 1;
        for (std::size_t i = 0; i < 8;) {
            std::size_t run = 0;
            while (i + run < 8 && pieces[i + run] == 0)
                ++run;
            if (run > best) {
                best = run;
                compress = i;
            }
            i += std::max<std::size_t>(run, 1);
        }
        std::string out = "[";
        bool ignore_zero = false;
        for (std::size_t i = 0; i < 8; ++i) {
            // Skips the rest of the shortened run; the first piece that is not zero ends the
            // skipping.
            if (ignore_zero && pieces[i] == 0)
                continue;
            ignore_zero = false;
            if (compress == i) {
                // The previous piece has already written one colon, so a single one completes
                // "::"; at the start both are needed. 2001:db8:0:0:0:0:0:1 becomes
                // "[2001:db8::1]", and all zeros become "[::]".
                out += i == 0 ? "::" : ":";
                ignore_zero = true;
                continue;
            }
            out += fmt::format("{:x}", pieces[i]);
            if (i != 7)
                out += ':';
        }
        return out + "]";
    }
    if (auto const* domain = std::get_if<DomainHost>(&host))
        return domain->name;
    return std::get<OpaqueHost>(host).text;
}

} // namespace korivane::url
