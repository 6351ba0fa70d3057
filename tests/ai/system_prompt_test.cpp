#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "ai/system_prompt.h"
#include "ai/system_prompt_text.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Sets the process-wide wording for one test and puts the default back afterwards.
class WordingScope {
public:
    explicit WordingScope(bool screen_first) { configure_screen_first_wording(screen_first); }
    ~WordingScope() { configure_screen_first_wording(true); }
};

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos)
            return lines;
        start = end + 1;
    }
}

// The line that follows the first line equal to `line`, or "<none>".
std::string line_after(std::string_view text, std::string_view line)
{
    auto lines = split_lines(text);
    auto found = std::find(lines.begin(), lines.end(), line);
    if (found == lines.end() || found + 1 == lines.end())
        return "<none>";
    return *(found + 1);
}

TEST(SystemPrompt, FixedTextsHaveTheirExactSizes)
{
    EXPECT_EQ(SYSTEM_PROMPT_FIXED_TEXT.size(), 14081u);
    EXPECT_EQ(split_lines(SYSTEM_PROMPT_FIXED_TEXT).size(), 200u);
    EXPECT_EQ(SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT.size(), 714u);
    EXPECT_EQ(std::count(SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT.begin(),
                         SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT.end(), '\n'),
              10);
    EXPECT_TRUE(SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT.ends_with('\n'));
    EXPECT_EQ(SYSTEM_PROMPT_RULE_19_TEXT.size(), 492u);
    EXPECT_EQ(split_lines(SYSTEM_PROMPT_RULE_19_TEXT).size(), 7u);
    for (auto text :
         { SYSTEM_PROMPT_FIXED_TEXT, SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT, SYSTEM_PROMPT_RULE_19_TEXT }) {
        EXPECT_EQ(text.find('\r'), text.npos);
        EXPECT_EQ(text.find('\t'), text.npos);
        EXPECT_EQ(text.find(" \n"), text.npos);
    }
}

std::string sha256_hex(std::string_view text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(text.data()), text.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Sizes and a few lines let a reworded rule of the same length through; the digests do not. They
// were taken from the texts as written out line by line, independently of this code.
TEST(SystemPrompt, EveryVariantMatchesItsTextByteForByte)
{
    struct Case {
        bool screen_first;
        bool expected_result;
        std::string_view sha256;
    };
    for (auto const& c : std::vector<Case> {
             { true, false, "ac508e310b7f8aae19a4e8228a30de45db880a7297c9c54525d0b0d21b110ec6" },
             { false, false, "0bb9128ea8865ab714c2a02993c47dd600c9a8612dfcdc95771058ce4e8b04af" },
             { true, true, "9d0078aca3308256da058fe9932cbaca59f41f1ffeb56408a18cfbe6169a9174" },
             { false, true, "05bfbdf768d56afd167862034b29de62cb6f344ddf07a1c9de3628bc5d0a8bdb" },
         }) {
        WordingScope wording(c.screen_first);
        auto prompt = build_system_prompt(c.expected_result);
        EXPECT_EQ(sha256_hex(prompt), c.sha256)
            << "screen_first=" << c.screen_first << " expected=" << c.expected_result;
    }
}

TEST(SystemPrompt, VariantsHaveTheirSizesAndLines)
{
    struct Case {
        bool screen_first;
        bool expected_result;
        std::size_t bytes;
        std::size_t lines;
    };
    for (auto const& c : std::vector<Case> {
             { true, false, 14081, 200 },
             { false, false, 13397, 192 },
             { true, true, 14574, 207 },
             { false, true, 13890, 199 },
         }) {
        WordingScope wording(c.screen_first);
        auto prompt = build_system_prompt(c.expected_result);
        SCOPED_TRACE(testing::Message()
                     << "screen_first=" << c.screen_first << " expected=" << c.expected_result);
        EXPECT_EQ(prompt.view().size(), c.bytes);
        EXPECT_EQ(split_lines(prompt).size(), c.lines);
        auto lines = split_lines(prompt);
        EXPECT_EQ(lines.front(), "You are Korivane, a real-time guidance assistant. You observe the user's");
        EXPECT_EQ(lines.back(), "Use the navigate_step tool for all responses.");
        EXPECT_EQ(lines[lines.size() - 2], "");
        auto repeated = build_system_prompt(c.expected_result);
        EXPECT_EQ(repeated.view(), prompt.view()) << "repeated call differs";
    }
}

TEST(SystemPrompt, DefaultHandsOutTheConstantItself)
{
    auto prompt = build_system_prompt(false);
    EXPECT_TRUE(prompt.is_borrowed());
    EXPECT_EQ(prompt.view().data(), SYSTEM_PROMPT_FIXED_TEXT.data());
    EXPECT_FALSE(build_system_prompt(true).is_borrowed());
}

TEST(SystemPrompt, TrustConfirmationsReplaceRulesTwoAndThree)
{
    WordingScope wording(false);
    auto prompt = build_system_prompt(false);
    std::string_view text = prompt;
    EXPECT_NE(text.find("3. TRUST CONFIRMATIONS; NEVER REPEAT:"), text.npos);
    EXPECT_EQ(text.find("TRUST CONFIRMATIONS FOR WHAT LEAVES NO TRACE"), text.npos);
    EXPECT_EQ(line_after(text, "   that line?\"). NEVER issue the identical instruction twice in a row."),
              "4. If you need clarification, set needs_input=true and ask a short question in");
    EXPECT_NE(text.find(SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT), text.npos);
}

TEST(SystemPrompt, RuleNineteenFollowsRuleEighteen)
{
    for (bool screen_first : { true, false }) {
        WordingScope wording(screen_first);
        auto prompt = build_system_prompt(true);
        EXPECT_EQ(line_after(prompt, "    leave the count as it is."),
                  "19. EXPECTED RESULT: for every step, set expected_result to one short");
        EXPECT_EQ(line_after(prompt, "    against the next screen; the user does not see it."), "");
        EXPECT_TRUE(prompt.view().ends_with("\n\nUse the navigate_step tool for all responses."));
        EXPECT_EQ(prompt.view().find("TRUST CONFIRMATIONS FOR WHAT LEAVES NO TRACE") ==
                      std::string_view::npos,
                  !screen_first);
    }
}

TEST(SystemPrompt, ConfiguringTheWordingLogsIt)
{
    struct Case {
        bool on;
        std::string_view line;
    };
    for (auto const& c : std::vector<Case> {
             { true, "[prompt] rules 2-3: screen-first (v0.7.37)" },
             { false, "[prompt] rules 2-3: trust confirmations (v0.7.36, SCREEN_FIRST_RULES=false)" },
         }) {
        log::CaptureScope capture;
        WordingScope wording(c.on);
        EXPECT_EQ(screen_first_wording(), c.on);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, log::Level::info);
        EXPECT_EQ(lines[0].target, "korivane_backend_lib::ai::router");
        EXPECT_EQ(lines[0].text, c.line);
    }
    EXPECT_TRUE(screen_first_wording());
}

TEST(SystemPrompt, ExpectedResultSwitchIsLoggedOnlyWhenOn)
{
    log::CaptureScope capture;
    log_expected_result_switch(false);
    EXPECT_TRUE(capture.lines().empty());
    log_expected_result_switch(true);
    EXPECT_TRUE(capture.contains(log::Level::info,
                                 "[h1] expected_result on: rule 19 and the step field ride every request"));
}

} // namespace
} // namespace korivane
