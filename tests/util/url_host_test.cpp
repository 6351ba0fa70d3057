#include <gtest/gtest.h>

#include "util/url_host.h"

namespace korivane::url {
namespace {

// The host of each URL as the standard serialises it; nothing where the parser fails. The node
// oracle (url_host_oracle) compares a larger corpus with node's own URL class.
TEST(UrlHost, ReadsTheHostAsTheUrlStandardDoes)
{
    struct Case {
        std::string_view input;
        std::optional<std::string> host; // "" for a URL without one
    };
    for (auto const& c : std::vector<Case> {
             { "http://0x7f.1/", "127.0.0.1" },
             { "http://2130706433/", "127.0.0.1" },
             { "http://0177.0.0.1:11434/v1", "127.0.0.1" },
             { "http://%31%32%37.0.0.1/", "127.0.0.1" },
             { "http://evil.example@127.0.0.1/", "127.0.0.1" },
             { "http://127.0.0.1@evil.example/", "evil.example" },
             { "http:\\\\10.0.0.1\\api", "10.0.0.1" },
             { "HTTP://Example.COM./", "example.com." },
             { "http://m\xC3\xBCnchen.de/", "xn--mnchen-3ya.de" },
             { "http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]" },
             { "http://[1:0:0:2::3:0]/", "[1::2:0:0:3:0]" },
             { "localhost:11434", "" },
             { "mailto:a@b.c", "" },
             { "file:///tmp/x", "" },
             { "http://1.2.3.4.5/", std::nullopt },
             { "http://256.1.1.1/", std::nullopt },
             { "http://foo.09/", std::nullopt },
             { "http://host:65536/", std::nullopt },
             { "http://[::1/", std::nullopt },
             { "http://xn--a.com/", std::nullopt },
             { "no scheme here", std::nullopt },
         }) {
        auto const parsed = parse_url_host(c.input);
        ASSERT_EQ(parsed.has_value(), c.host.has_value()) << c.input;
        if (parsed) {
            EXPECT_EQ(parsed->host ? serialize_host(*parsed->host) : "", *c.host) << c.input;
        }
    }
}

TEST(UrlHost, TellsAddressesFromNames)
{
    EXPECT_EQ(parse_url_host("http://0x7f.1/")->host, Host(Ipv4Host { 0x7F000001 }));
    EXPECT_EQ(parse_url_host("http://[::1]:8080/")->host, Host(Ipv6Host { { 0, 0, 0, 0, 0, 0, 0, 1 } }));
    EXPECT_EQ(parse_url_host("https://LOCALHOST./")->host, Host(DomainHost { "localhost." }));
    // A scheme the standard does not know keeps its host as written, even one shaped like an address.
    EXPECT_EQ(parse_url_host("custom://127.0.0.1/")->host, Host(OpaqueHost { "127.0.0.1" }));
}

} // namespace
} // namespace korivane::url
