/*
 * Checks how packed web files are found, decompressed and labelled, first against small tables
 * made on the spot and later against the table the program carries. A request goes through a chain
 * of fallback paths to an entry, whose Brotli data is then unpacked and compared with the size
 * stated for it. Tests of the chain use a shared set of pages with known text, so the bytes served
 * show which entry answered. Tests of the built-in table read its HTML back and check the names in
 * it against the entries.
 */
#include <algorithm>
#include <deque>
#include <regex>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/web_assets.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

std::vector<unsigned char> compress(std::string const& text)
{
    // `size` goes in as the room available and comes back as the bytes written, which is why the
    // buffer is cut to it afterwards. Without the cut, the entry would carry trailing bytes that
    // are not part of the stream.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// A small table of page files with known contents.
class Fixture {
public:
    // Works in two passes: the first fills m_store, the second builds the entries from it. Once
    // the second pass starts the stored strings and vectors no longer move, so an entry may refer
    // to them instead of owning a copy.
    explicit Fixture(std::vector<std::pair<std::string, std::string>> files)
    {
        for (auto& [path, text] : files)
            m_store.push_back({ path, text, compress(text) });
        // The size recorded is that of the plain text, not of the compressed data: "<panel>" gives
        // 7.
        for (auto const& stored : m_store)
            m_entries.push_back({ stored.path, stored.compressed, stored.text.size() });
    }
    WebAssetTable table() const { return WebAssetTable(m_entries); }

private:
    struct Stored {
        std::string path;
        std::string text;
        std::vector<unsigned char> compressed;
    };
    // Appending to a deque leaves the elements already in it where they are, whereas a growing
    // vector would move them. It has to live as long as any table made from the entries.
    std::deque<Stored> m_store;
    std::vector<EmbeddedWebFile> m_entries;
};

Fixture const& pages()
{
    // Built on the first call and kept until the program ends, so tables and served results from
    // one test never outlast their data.
    static Fixture const fixture({
        { "/index.html", "<panel>" },
        { "/overlay.html", "<overlay>" },
        { "/settings.html", "<settings>" },
        { "/docs/index.html", "<docs>" },
        { "/assets/main-abc.js", "export {}" },
        { "/icon-close.svg", "<svg/>" },
    });
    return fixture;
}

TEST(WebAssetTable, LooksPathsUpWithTheirFallbacks)
{
    struct Case {
        std::string request;
        std::string served_path;
        std::string content_type;
        std::string bytes;
    };
    // The order of attempts is the path itself, then with ".html", then with "/index.html", then
    // the root page. "/settings" is answered by the second attempt, and "/docs" by the third
    // because there is no "/docs.html". Leading slashes are brought to exactly one, so
    // "overlay.html" and "//overlay.html" find the same entry. Matching is case-sensitive:
    // "/Overlay.html" goes all the way to the root page.
    std::vector<Case> const cases {
        { "", "/index.html", "text/html", "<panel>" },
        { "/", "/index.html", "text/html", "<panel>" },
        { "index.html", "/index.html", "text/html", "<panel>" },
        { "/overlay.html", "/overlay.html", "text/html", "<overlay>" },
        { "overlay.html", "/overlay.html", "text/html", "<overlay>" },
        { "//overlay.html", "/overlay.html", "text/html", "<overlay>" },
        { "/assets/main-abc.js", "/assets/main-abc.js", "text/javascript", "export {}" },
        { "/icon-close.svg", "/icon-close.svg", "image/svg+xml", "<svg/>" },
        { "/settings", "/settings.html", "text/html", "<settings>" },
        { "/docs", "/docs/index.html", "text/html", "<docs>" },
        // Not in the table: the panel page answers, so a missing script fails to load as a module.
        { "/favicon.png", "/index.html", "text/html", "<panel>" },
        { "/assets/missing-123.js", "/index.html", "text/html", "<panel>" },
        { "/Overlay.html", "/index.html", "text/html", "<panel>" },
    };
    auto const table = pages().table();
    for (auto const& c : cases) {
        auto served = table.serve(c.request);
        ASSERT_TRUE(served) << c.request << ": " << served.error().render();
        EXPECT_EQ(served->path, c.served_path) << c.request;
        EXPECT_EQ(served->content_type, c.content_type) << c.request;
        EXPECT_EQ(served->bytes, c.bytes) << c.request;
    }
}

TEST(WebAssetTable, LogsEachFallbackAtDebugLevel)
{
    // Has to exist before the request is served, since the lines are read back from it.
    log::CaptureScope logs;
    ASSERT_TRUE(pages().table().serve("/favicon.png"));
    // The whole list is compared, so the lookup that finally succeeds must add no line of its own.
    std::vector<std::string> const expected {
        "[assets] /favicon.png is not in the table; trying /favicon.png.html",
        "[assets] /favicon.png is not in the table; trying /favicon.png/index.html",
        "[assets] /favicon.png is not in the table; trying /index.html",
    };
    EXPECT_EQ(logs.texts(), expected);
    for (auto const& line : logs.lines())
        EXPECT_EQ(line.level, log::Level::debug);
}

TEST(WebAssetTable, ServesNothingWithoutAnIndexPage)
{
    Fixture const no_index(
        std::vector<std::pair<std::string, std::string>> { { "/overlay.html", "<overlay>" } });
    auto served = no_index.table().serve("/favicon.png");
    ASSERT_FALSE(served);
    // The error names the path that was asked for, not "/index.html", the last one tried.
    EXPECT_EQ(served.error().render(), "no web file for /favicon.png");
}

TEST(WebAssetTable, RefusesDamagedOrMissizedEntries)
{
    auto good = compress("<panel>");
    // Not a Brotli stream at all: its first bytes claim a window size no stream uses.
    std::vector<unsigned char> const damaged { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13 };
    // The text is 7 bytes long, so 6 is one too few and 8 one too many, while the damaged entry
    // states a believable 7. No entry here unpacks to its stated size, so a fallback to the root
    // page cannot rescue a request either.
    std::vector<EmbeddedWebFile> const entries {
        { "/index.html", good, 6 },
        { "/damaged.html", damaged, 7 },
        { "/longer.html", good, 8 },
    };
    WebAssetTable const table(entries);
    for (auto const* request : { "/index.html", "/damaged.html", "/longer.html" }) {
        auto served = table.serve(request);
        EXPECT_FALSE(served) << request;
    }
    // The message gives the full 7 bytes, so the count must not stop at the 6 that were expected.
    EXPECT_EQ(brotli_decompress(good, 6).error().render(),
              "the web file decompressed to 7 bytes instead of 6");
}

TEST(WebAssetTable, GivesEachKindTheContentTypeTheWebViewNeeds)
{
    // Browsers run a module script only when it comes with a JavaScript type, so ".mjs" has to
    // give the same answer as ".js". An extension without a type of its own becomes plain binary
    // data.
    std::vector<std::pair<std::string, std::string>> const cases {
        { "/a.html", "text/html" },
        { "/a.js", "text/javascript" },
        { "/a.mjs", "text/javascript" },
        { "/a.css", "text/css" },
        { "/a.svg", "image/svg+xml" },
        { "/a.woff2", "font/woff2" },
        { "/a.png", "image/png" },
        { "/a.json", "application/json" },
        { "/a.bin", "application/octet-stream" },
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

// The table built into the program from ui/dist.
TEST(EmbeddedWebFiles, HoldBothPagesAndEverythingTheyName)
{
    WebAssetTable const table(embedded_web_files());
    ASSERT_NE(table.find("/index.html"), nullptr);
    ASSERT_NE(table.find("/overlay.html"), nullptr);
    for (auto const& file : table.entries()) {
        // A request without a leading slash is answered from an entry that has one, so entries are
        // expected to be stored in that form.
        EXPECT_TRUE(file.path.starts_with("/")) << file.path;
        auto bytes = brotli_decompress(file.brotli, file.size);
        ASSERT_TRUE(bytes) << file.path << ": " << bytes.error().render();
        EXPECT_EQ(bytes->size(), file.size) << file.path;
    }
    // Group 1 is the path between the quotes. Only names under /assets/ count, which leaves out
    // the icon link to /favicon.png. The `re` delimiter is needed because the pattern itself
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    std::regex const reference(R"re((?:src|href)="(/assets/[^"]+)")re");
    for (auto const* page : { "/index.html", "/overlay.html" }) {
        auto html = table.serve(page);
        ASSERT_TRUE(html);
        EXPECT_NE(html->bytes.find(R"(<div id="app"></div>)"), std::string::npos) << page;
        int named = 0;
        // Uses find() and not serve(), because serve() would answer a missing name with the root
        // page and hide the gap. The iterator points into html->bytes, so `html` must stay
        // unchanged during the loop.
        for (std::sregex_iterator it(html->bytes.begin(), html->bytes.end(), reference), end; it != end;
             ++it, ++named)
            EXPECT_NE(table.find((*it)[1].str()), nullptr) << page << " names " << (*it)[1].str();
        // Without a lower bound, a pattern that matched nothing would let the loop above pass
        // without checking a single name.
        EXPECT_GE(named, 3) << page;
    }
}

// The built pages: twenty files, the scripts, styles and fonts named with a content hash.
TEST(EmbeddedWebFiles, AreTheTwentyFilesOfTheTwoPages)
{
    // The fixed length of eight matters because the set includes the hyphen: "overlay-" followed
    // by a hash cannot match "overlay-weight-" and its hash, which is seven characters longer.
    std::string const hash = "[A-Za-z0-9_-]{8}";
    std::vector<std::string> const expected {
        "/index.html",
        "/overlay.html",
        "/assets/main-" + hash + "\\.js",
        "/assets/overlay-" + hash + "\\.js",
        "/assets/overlay-weight-" + hash + "\\.js",
        "/assets/main-" + hash + "\\.css",
        "/assets/overlay-" + hash + "\\.css",
        "/assets/overlay-weight-" + hash + "\\.css",
        "/assets/inter-latin-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-latin-ext-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-cyrillic-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-cyrillic-ext-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-greek-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-greek-ext-wght-normal-" + hash + "\\.woff2",
        "/assets/inter-vietnamese-wght-normal-" + hash + "\\.woff2",
        "/goldfish.svg",
        "/icon-about.svg",
        "/icon-close.svg",
        "/icon-collapse.svg",
        "/icon-settings.svg",
    };
    WebAssetTable const table(embedded_web_files());
    // Equal counts, together with one match for each pattern below, mean that an added file fails
    // the test just as a lost one does.
    EXPECT_EQ(table.entries().size(), expected.size());
    for (auto const& pattern : expected) {
        std::regex const name(pattern);
        auto matches = std::ranges::count_if(table.entries(), [&](EmbeddedWebFile const& file) {
            return std::regex_match(std::string(file.path), name);
        });
        EXPECT_EQ(matches, 1) << pattern;
    }
    // The pages do link to this icon, so a request for it is answered with the root page.
    EXPECT_EQ(table.find("/favicon.png"), nullptr);
}

// Both pages have one shape: the module script, a preload of the shared chunk, the shared font
// styles before the page's own, and an empty mount point.
TEST(EmbeddedWebFiles, PagesNameTheirScriptTheSharedChunkAndTheirStylesInOrder)
{
    struct Case {
        char const* page;
        char const* title;
        // The stem of the page's own script and stylesheet, as in "/assets/main-" and a hash.
        char const* own;
    };
    WebAssetTable const table(embedded_web_files());
    for (auto const& c : { Case { "/index.html", "Korivane", "main" },
                           Case { "/overlay.html", "Korivane Overlay", "overlay" } }) {
        auto html = table.serve(c.page);
        ASSERT_TRUE(html) << c.page;
        std::string const& text = html->bytes;
        std::string const own = c.own;
        // Searches anywhere in the page, so each pattern must hold enough of the tag to identify
        // it. Where `[^>]*` appears, other attributes may stand in between, but the match cannot
        // run on into the next tag.
        auto has = [&](std::string const& pattern) { return std::regex_search(text, std::regex(pattern)); };
        EXPECT_TRUE(has(R"(<html lang="en">)")) << c.page;
        EXPECT_TRUE(has(R"(<meta charset="UTF-8")")) << c.page;
        EXPECT_TRUE(has(R"(<link rel="icon"[^>]*href="/favicon.png")")) << c.page;
        EXPECT_TRUE(has(R"(<meta name="viewport" content="width=device-width, initial-scale=1")")) << c.page;
        EXPECT_TRUE(has(std::string("<title>") + c.title + "</title>")) << c.page;
        EXPECT_TRUE(has(R"(<script type="module"[^>]*src="/assets/)" + own + R"(-[A-Za-z0-9_-]{8}\.js")"))
            << c.page;
        EXPECT_TRUE(
            has(R"(<link rel="modulepreload"[^>]*href="/assets/overlay-weight-[A-Za-z0-9_-]{8}\.js")"))
            << c.page;
        // Only white space may stand between the two links, so this checks their order as well as
        // their presence. Of two equally specific rules the later one wins in CSS, so the page's
        // own styles can override the shared ones.
        EXPECT_TRUE(
            has(R"(<link rel="stylesheet"[^>]*href="/assets/overlay-weight-[A-Za-z0-9_-]{8}\.css">\s*)"
                R"(<link rel="stylesheet"[^>]*href="/assets/)" +
                own + R"(-[A-Za-z0-9_-]{8}\.css")"))
            << c.page;
        EXPECT_TRUE(has(R"(<body>\s*<div id="app"></div>\s*</body>)")) << c.page;
    }
}

} // namespace
} // namespace korivane
