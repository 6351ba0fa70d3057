#include "ai/redact.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view URL_END_MARKS = "\"')<>]";
constexpr std::string_view AUTHORITY_END_MARKS = "/?#";
constexpr std::string_view REMOVED_MARK = "/...";
constexpr auto npos = std::string_view::npos;

bool ends_url(char32_t c)
{
    if (c < 0x80 && URL_END_MARKS.find(static_cast<char>(c)) != npos)
        return true;
    return unicode::is_white_space(c);
}

// Where a URL body that starts at the beginning of `text` ends, scanning from `from`: the first
// white space or closing mark (which stays outside), else the end of the text.
std::size_t url_body_end(std::string_view text, std::size_t from)
{
    for (unicode::CodePointIterator it(text, from), end(text, text.size()); it != end; ++it) {
        if (ends_url(*it))
            return it.byte_offset();
    }
    return text.size();
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ipv6_literal_char(char c)
{
    return is_ascii_alnum(c) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_' || c == '~';
}

bool is_host_name_char(char c)
{
    // Bytes of non-ASCII characters count too, for internationalised host names.
    return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_port(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `text` is a host, optionally followed by ":" and a port: a name or a bracketed IPv6 literal.
bool is_host_and_port(std::string_view text)
{
    if (text.empty())
        return false;
    std::string_view after_host;
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == npos || !std::all_of(text.begin() + 1, text.begin() + close, is_ipv6_literal_char))
            return false;
        after_host = text.substr(close + 1);
    } else {
        auto colon = text.find(':');
        auto host = text.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_name_char))
            return false;
        after_host = colon == npos ? std::string_view {} : text.substr(colon);
    }
    return after_host.empty() || (after_host.front() == ':' && is_port(after_host.substr(1)));
}

// Whether `text` is a host with at most a port of one or more digits: what a client contacts when
// the authority ends there. "host:" with nothing after the colon does not count, since "user:" may
// just as well begin a password that holds a "/".
bool is_plain_host_and_port(std::string_view text)
{
    return is_host_and_port(text) && !text.ends_with(':');
}

// An IPv6 literal ends with "]", which otherwise closes a bracketed URL. When the body stopped at
// such a "]" while its host is an open "[" literal, the "]" belongs to the host and the body goes on,
// so that a port and a path after it are cut like any other.
std::size_t extend_over_ipv6_literal(std::string_view text, std::size_t body_end)
{
    if (body_end >= text.size() || text[body_end] != ']')
        return body_end;
    auto body = text.substr(0, body_end);
    auto open = body.rfind('[');
    if (open == npos || (open != 0 && body[open - 1] != '@'))
        return body_end;
    if (!std::all_of(body.begin() + open + 1, body.end(), is_ipv6_literal_char))
        return body_end;
    return url_body_end(text, body_end + 1);
}

// How many bytes at the start of the body are user information, "@" included; 0 when there is none.
//
// User information normally ends at the last "@" before the first "/", "?" or "#". A password may
// hold one of those characters unescaped, though ("user:pa/ss@host"), and the part before it must
// not leak either. So when that first part has no "@" and cannot be a host and port, a later "@"
// that is followed by a proper host ends the user information. When it can, the client contacts
// that host, and an "@" further on belongs to the path or query ("/models/claude@20240620").
std::size_t user_info_length(std::string_view body)
{
    auto first_end = body.find_first_of(AUTHORITY_END_MARKS);
    auto first_part = body.substr(0, first_end);
    if (auto at = first_part.rfind('@'); at != npos)
        return at + 1;
    if (first_end == npos || is_plain_host_and_port(first_part))
        return 0;
    auto first_later_at = body.find('@', first_end);
    // The first "@" followed by a host up to the next "/", "?" or "#". Only the last "@" before such
    // a mark can qualify (a host holds no "@"), so each stretch between marks is looked at once.
    for (auto mark = first_end; first_later_at != npos && mark < body.size();) {
        auto next_mark = body.find_first_of(AUTHORITY_END_MARKS, mark + 1);
        auto stretch = body.substr(mark + 1, next_mark == npos ? npos : next_mark - mark - 1);
        if (auto at = stretch.rfind('@'); at != npos && is_host_and_port(stretch.substr(at + 1)))
            return mark + 1 + at + 1;
        mark = next_mark;
    }
    // Not a host at all: whatever it is, it is not shown.
    if (!is_host_and_port(first_part) && first_later_at != npos)
        return first_later_at + 1;
    return 0;
}

// Appends the redacted form of one URL body (the text after "://") to `out`.
void append_redacted_body(std::string& out, std::string_view body)
{
    auto host_start = user_info_length(body);
    auto authority_end = body.find_first_of(AUTHORITY_END_MARKS, host_start);
    if (authority_end == npos)
        authority_end = body.size();
    // What is left of the authority keeps no "@" of its own, so the output reads back the same.
    if (auto at = body.substr(host_start, authority_end - host_start).rfind('@'); at != npos)
        host_start += at + 1;
    out.append(body.substr(host_start, authority_end - host_start));
    if (authority_end < body.size())
        out.append(REMOVED_MARK);
}

// The next occurrence of one scheme at or after a position. It remembers the last occurrence found,
// so a text with many URLs of one scheme and none of the other is still searched once for each.
class SchemeFinder {
public:
    SchemeFinder(std::string_view text, std::string_view scheme) : m_text(text), m_scheme(scheme) {}

    std::size_t next_from(std::size_t from)
    {
        if (m_found == npos || m_found < from)
            m_found = m_searched_to_end ? npos : m_text.find(m_scheme, from);
        if (m_found == npos)
            m_searched_to_end = true;
        return m_found;
    }

private:
    std::string_view m_text;
    std::string_view m_scheme;
    std::size_t m_found { npos };
    bool m_searched_to_end { false };
};

std::string redact_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    SchemeFinder https(text, "https://");
    SchemeFinder http(text, "http://");
    std::size_t rest = 0;
    while (true) {
        auto at = std::min(https.next_from(rest), http.next_from(rest));
        if (at == npos) {
            out.append(text.substr(rest));
            return out;
        }
        out.append(text.substr(rest, at - rest));
        auto scheme_end = text.find("://", at) + 3;
        out.append(text.substr(at, scheme_end - at));
        auto after_scheme = text.substr(scheme_end);
        auto body_end = extend_over_ipv6_literal(after_scheme, url_body_end(after_scheme, 0));
        append_redacted_body(out, after_scheme.substr(0, body_end));
        rest = scheme_end + body_end;
    }
}

} // namespace

Error redact_urls(Error error)
{
    auto text = error.render();
    if (text.find("://") == std::string::npos)
        return error;
    return Error(redact_text(text));
}

} // namespace korivane
