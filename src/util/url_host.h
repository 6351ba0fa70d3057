#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The host of a URL as the WHATWG URL Standard parses it, which is what browsers and node's URL
// use: special schemes, backslashes, user information, percent-decoding, every IPv4 number form
// ("http://0x7f.1/" is 127.0.0.1), IPv6, and domains mapped to ASCII with UTS #46. libcurl's
// RFC 3986 parser reads several of these differently, so it must not decide what a URL names.
namespace korivane::url {

struct Ipv4Host {
    std::uint32_t address = 0;
    bool operator==(Ipv4Host const&) const = default;
};
struct Ipv6Host {
    std::array<std::uint16_t, 8> pieces {};
    bool operator==(Ipv6Host const&) const = default;
};
// A domain of a special URL, in ASCII (lower case, punycode for other scripts).
struct DomainHost {
    std::string name;
    bool operator==(DomainHost const&) const = default;
};
// The host of a URL with a scheme the standard does not know, kept as written (percent-encoded).
struct OpaqueHost {
    std::string text;
    bool operator==(OpaqueHost const&) const = default;
};

using Host = std::variant<Ipv4Host, Ipv6Host, DomainHost, OpaqueHost>;

struct ParsedUrl {
    // Lower case, without the colon.
    std::string scheme;
    // None for a URL without an authority ("mailto:…", "localhost:11434") or with an empty one
    // ("file:///tmp").
    std::optional<Host> host;
};

// Parses an absolute URL far enough to know its scheme and host; nothing when the standard's
// parser fails on it (no scheme, a bad host or port, an IPv4 number out of range …).
std::optional<ParsedUrl> parse_url_host(std::string_view input);

// The host as the standard serialises it (node's `hostname`): "127.0.0.1", "[::1]", "xn--…".
std::string serialize_host(Host const& host);

} // namespace korivane::url
