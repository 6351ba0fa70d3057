#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/redact.h"

namespace korivane {
namespace {

TEST(RedactUrls, TextWithoutSchemeSeparatorComesBackAsItIs)
{
    auto error = Error("request failed").with_cause("connection refused").with_cause("os error 111");
    auto redacted = redact_urls(error);
    EXPECT_EQ(redacted, error);
    EXPECT_EQ(redacted.causes().size(), 2u);
}

TEST(RedactUrls, ChainIsFlattenedIntoOneRedactedMessage)
{
    auto error = Error("model request failed")
                     .with_cause("error sending request for url (https://api.example.com/v1/messages?beta=1)")
                     .with_cause("timed out");
    auto redacted = redact_urls(error);
    EXPECT_EQ(redacted.message(), "model request failed: error sending request for url "
                                  "(https://api.example.com/...): timed out");
    EXPECT_TRUE(redacted.causes().empty());
}

TEST(RedactUrls, CutsEveryUrlToSchemeHostAndPort)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             // User information, port, path and query.
             { "GET https://user:secret@api.example.com:8443/v1/chat?key=abc failed",
               "GET https://api.example.com:8443/... failed" },
             { "http://a@b@host:1/x", "http://host:1/..." },
             // Only scheme, host and port stays; anything after it becomes "/...".
             { "at http://localhost:11434 now", "at http://localhost:11434 now" },
             { "at http://localhost:11434/ now", "at http://localhost:11434/... now" },
             { "at http://localhost:11434?q=1 now", "at http://localhost:11434/... now" },
             { "at http://localhost:11434#frag now", "at http://localhost:11434/... now" },
             // Closing marks end the URL and stay; a full stop or comma after a path goes with it.
             { "url \"https://h/p\" x", "url \"https://h/...\" x" },
             { "url 'https://h/p' x", "url 'https://h/...' x" },
             { "url (https://h/p) x", "url (https://h/...) x" },
             { "url <https://h/p> x", "url <https://h/...> x" },
             { "url [https://h/p] x", "url [https://h/...] x" },
             { "see https://h/p. Then https://h/q, done", "see https://h/... Then https://h/... done" },
             // Unicode white space ends a URL too.
             { "https://h/p\u00a0next\u3000https://g/q\nend",
               "https://h/...\u00a0next\u3000https://g/...\nend" },
             // Other schemes and capitals are left alone.
             { "ftp://files.example.com/pub and HTTPS://Example.com/x",
               "ftp://files.example.com/pub and HTTPS://Example.com/x" },
             { "see http:// nothing", "see http:// nothing" },
             { "xhttps://glued.example/path", "xhttps://glued.example/..." },
             { "https://a.example/1 and http://b.example:80/2?x",
               "https://a.example/... and http://b.example:80/..." },
             // Nothing in an "@" later in the path is taken for user information.
             { "https://host/v1/models/claude@20240229:rawPredict", "https://host/..." },
             { "https://host:443/models/claude@20240229:rawPredict", "https://host:443/..." },
             { "https://registry.example/@scope/pkg", "https://registry.example/..." },
             // Nor after a host with a port, where the text after the "@" would pass for a host.
             { "https://api.example.com:443/v1/models/claude-3-5@20240620",
               "https://api.example.com:443/..." },
             { "http://localhost:11434/api/x@y", "http://localhost:11434/..." },
             { "https://host:443/x?e=a@b.com", "https://host:443/..." },
             { "https://host:443#a@b", "https://host:443/..." },
             { "http://[::1]:8080/m@v1:2", "http://[::1]:8080/..." },
             // A "/" is not allowed in user information, so a client contacts "user" on port 12 here.
             { "https://user:12/ss@host.example/x", "https://user:12/..." },
         }) {
        auto redacted = redact_urls(Error(c.text));
        EXPECT_EQ(redacted.message(), c.expected) << c.text;
        EXPECT_TRUE(redacted.causes().empty()) << c.text;
        EXPECT_EQ(redact_urls(redacted).message(), c.expected) << "not idempotent: " << c.text;
    }
}

// A password may hold "/", "?" or "#" unescaped, and an IPv6 host ends with "]": neither may let
// user information or a path through.
TEST(RedactUrls, NeitherOddPasswordsNorIpv6HostsLeak)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { "https://user:pa/ss@host.example/v1", "https://host.example/..." },
             { "https://user:pa?ss@host.example:8080", "https://host.example:8080" },
             { "https://user:pa#ss@host.example/x", "https://host.example/..." },
             { "https://user:1a/ss@host.example/x", "https://host.example/..." },
             // An empty port is no port: "user:" may be the start of a password.
             { "https://user:/ss@host.example/x?q", "https://host.example/..." },
             { "https://user:p/a@s@host.example/x", "https://host.example/..." },
             { "https://user:p/a/s/s@@ 1", "https:// 1" },
             { "http://[::1]:8080/secret/path?k=v", "http://[::1]:8080/..." },
             { "http://user:pw@[fe80::1%25eth0]:11434/api/chat", "http://[fe80::1%25eth0]:11434/..." },
             { "http://u:p/w@[::1]:80/x", "http://[::1]:80/..." },
             { "(see http://[::1])", "(see http://[::1])" },
             { "[http://[2001:db8::7]/x]", "[http://[2001:db8::7]/...]" },
         }) {
        auto redacted = redact_urls(Error(c.text));
        EXPECT_EQ(redacted.message(), c.expected) << c.text;
        EXPECT_EQ(redact_urls(redacted).message(), c.expected) << "not idempotent: " << c.text;
    }
}

// Long error texts (a quoted response body, say) are read in one pass: every URL of a text with
// thousands of them is cut, and a body with thousands of "@" still yields only its host.
TEST(RedactUrls, LongTextsAreCutInOnePass)
{
    std::string many_urls;
    std::string many_cut;
    for (int i = 0; i < 50'000; ++i) {
        many_urls += "http://a.example/b?c ";
        many_cut += "http://a.example/... ";
    }
    std::string many_https = many_urls + "https://s.example/t";
    std::string many_https_cut = many_cut + "https://s.example/...";
    std::string const ats(50'000, '@');
    std::string at_stretches;
    for (int i = 0; i < 50'000; ++i)
        at_stretches += "/@x:y";
    struct Case {
        std::string text;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { many_urls, many_cut },
             { many_https, many_https_cut },
             { "http://u:p/x" + ats, "http://" },
             { "http://u:p/x" + ats + "host.example/y", "http://host.example/..." },
             { "http://u:p" + at_stretches + "/@host.example:1/z", "http://host.example:1/..." },
         }) {
        auto redacted = redact_urls(Error(c.text));
        EXPECT_EQ(redacted.message(), c.expected) << c.text.substr(0, 40);
    }
}

} // namespace
} // namespace korivane
