/*
 * Checks the Regex wrapper from compiling through searching, captures, replacing and escaping to
 * use from several threads. Compile gives either a usable regex or an error value, so the tests
 * look at the result before they search with it. Most tests run a table of patterns and subjects.
 * Positions are byte offsets into UTF-8 text.
 */
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/log_capture.h"
#include "util/regex.h"

using namespace korivane;

namespace {

// Returns nothing both when the pattern does not compile and when it does not match; the recorded
// failure tells the two apart. It is an EXPECT because an ASSERT cannot be used in a function that
// returns a value, so the remaining cases still run.
std::optional<std::string> first_match(std::string_view pattern, std::string_view subject,
                                       RegexOptions options = {})
{
    auto regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << pattern << ": " << (regex ? "" : regex.error().render());
    if (!regex)
        return std::nullopt;
    auto const found = regex->find(subject);
    if (!found)
        return std::nullopt;
    // Copied into a string of its own, so the result outlives the regex and the match.
    return std::string(found->text);
}

// Byte offsets with the end excluded: { 1, 4 } in "baaab" covers the three letters "a". The
// defaulted comparison lets EXPECT_EQ compare whole vectors.
struct Span {
    std::size_t start;
    std::size_t end;
    bool operator==(Span const&) const = default;
};

// Keeps only the positions, so that an expected result can be written as pairs of numbers.
std::vector<Span> spans(std::vector<RegexMatch> const& matches)
{
    std::vector<Span> out;
    for (auto const& match : matches)
        out.push_back({ match.start, match.end });
    return out;
}

} // namespace

TEST(Regex, FindsWithUnicodeSemantics)
{
    struct Case {
        std::string pattern;
        std::string subject;
        std::optional<std::string> expected;
    };
    // Some literals are split after a \x escape because the next letter, such as "b" or "c", is a
    // hex digit and would be read as part of it. The last pattern needs several rules at once:
    // "id" matches "ID", \d takes full-width digits, and the classes hold brackets of several
    // bytes each.
    for (auto const& c : std::vector<Case> {
             { R"(\s+)",
               "a\xE3\x80\x80\xC2\xA0"
               "b",
               "\xE3\x80\x80\xC2\xA0" },                             // ideographic + no-break space
             { R"(\d+)", "x\xD9\xA3\xD9\xA4y", "\xD9\xA3\xD9\xA4" }, // Arabic-Indic digits
             { R"(\d+)", "\xEF\xBC\x91\xEF\xBC\x92", "\xEF\xBC\x91\xEF\xBC\x92" }, // full-width digits
             { "(?i)\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98",
               "\xD0\x9F\xD0\xA0\xD0\x98" }, // при / ПРИ
             { "(?i)\xC3\xA9"
               "cole",
               "\xC3\x89"
               "COLE",
               "\xC3\x89"
               "COLE" },
             { "a|ab", "ab", "a" }, // leftmost-first, not longest
             { "ab|a", "ab", "ab" },
             { R"([^*]+)", "a\nb*c", "a\nb" },   // a negated class takes line breaks
             { R"(a.b)", "a\nb", std::nullopt }, // "." does not
             { R"(a$)", "a\n", std::nullopt },   // "$" is the very end
             { R"((?m)a$)", "a\nb", "a" },
             { R"(\bid\b)", "void id", "id" },
             { R"(\b\w+\b)", "\xD0\xB4\xD0\xB0 x", "\xD0\xB4\xD0\xB0" },
             { R"(x\u{00a0}y)", "x\xC2\xA0y", "x\xC2\xA0y" },
             { R"(\u00e9)", "\xC3\xA9", "\xC3\xA9" },
             { R"(\U0001F600)", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
             { R"(\x{41})", "A", "A" },
             { R"(\\u\{1\})", R"(\u{1})", R"(\u{1})" }, // an escaped backslash stays one
             { "b",
               "a\xFF"
               "b",
               "b" }, // broken UTF-8 elsewhere does not stop the search
             { "\xC3\xA9", "\xC3\xA9", "\xC3\xA9" },
             { "z", "abc", std::nullopt },
             { "^$", "", "" },
             { R"((?i)[(\[（【［〔]\s*id\s*[:#=：]?\s*(\d{1,5})\s*[)\]）】］〕])",
               "Click \xE3\x80\x90ID\xEF\xBC\x9A\xEF\xBC\x91\xEF\xBC\x92\xE3\x80\x91 now",
               "\xE3\x80\x90ID\xEF\xBC\x9A\xEF\xBC\x91\xEF\xBC\x92\xE3\x80\x91" },
         })
        EXPECT_EQ(first_match(c.pattern, c.subject), c.expected) << c.pattern << " in " << c.subject;
}

TEST(Regex, CaselessOptionAndInlineFlagAgree)
{
    auto const plain = Regex::compile("save as");
    auto const caseless = Regex::compile("save as", { .caseless = true });
    auto const inline_flag = Regex::compile("(?i)save as");
    ASSERT_TRUE(plain && caseless && inline_flag);
    // is_match searches anywhere in the subject, so the dots after the phrase would not matter;
    // the capital letters are what prevents a match here.
    EXPECT_FALSE(plain->is_match("Save As..."));
    EXPECT_TRUE(caseless->is_match("Save As..."));
    EXPECT_TRUE(inline_flag->is_match("SAVE AS"));
}

TEST(Regex, CapturesTellUnsetGroupsFromEmptyOnes)
{
    // The groups stand in separate alternatives, so at most one of them takes part in a match.
    // Named groups are numbered along with the others, which makes "year" the fourth.
    auto const regex = Regex::compile(R"((a)|(b)|(c*)d|(?<year>\d{4}))");
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->group_count(), 4u);
    EXPECT_EQ(regex->group_index("year"), 4u);
    EXPECT_EQ(regex->group_index("month"), std::nullopt);

    auto const b = regex->captures("xb");
    ASSERT_TRUE(b);
    // Group 0 is the whole match and is counted: four groups give a size of 5.
    EXPECT_EQ(b->size(), 5u);
    EXPECT_EQ(b->group(1), std::nullopt);
    EXPECT_EQ(b->group(2), "b");
    // str turns an unset group into empty text; only group can tell the two apart.
    EXPECT_EQ(b->str(1), "");
    EXPECT_EQ(b->whole().start, 1u);
    EXPECT_EQ(b->whole().end, 2u);

    auto const d = regex->captures("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->group(3), ""); // took part, matched nothing
    // A number beyond the last group reads as unset and is not an error.
    EXPECT_EQ(d->group(9), std::nullopt);

    // The second argument is the byte offset where the search starts. The year begins at 3, so a
    // search from 2 finds it.
    auto const year = regex->captures("in 2025", 2);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->group(4), "2025");
    // The subject has 7 bytes, so 8 lies past its end, which gives no match.
    EXPECT_EQ(regex->captures("in 2025", 8), std::nullopt);
}

// An empty match right where the previous match ended is left out. In "baaab", a* matches empty at
// 0 and "aaa" from 1 to 4; the empty match at 4 touches that end and is dropped, and the one at 5
// is kept.
TEST(Regex, FindAllSkipsEmptyMatchesAtThePreviousEnd)
{
    struct Case {
        std::string pattern;
        std::string subject;
        std::vector<Span> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "a*", "baaab", { { 0, 0 }, { 1, 4 }, { 5, 5 } } },
             { R"(\d+)", "1 22 333", { { 0, 1 }, { 2, 4 }, { 5, 8 } } },
             { "", "\xE6\x97\xA5\xE6\x9C\xAC", { { 0, 0 }, { 3, 3 }, { 6, 6 } } }, // never inside a character
             { "x", "", {} },
             { "", "", { { 0, 0 } } },
             { R"(\b)", "ab cd", { { 0, 0 }, { 2, 2 }, { 3, 3 }, { 5, 5 } } },
         }) {
        auto const regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        EXPECT_EQ(spans(regex->find_all(c.subject)), c.expected) << c.pattern << " in " << c.subject;
    }
}

// A group that is unset or does not exist inserts nothing, so "$1$2" gives the text of whichever
// alternative matched. A name after "$" runs as far as it can, and braces end it sooner: "${1}x"
// is group 1 and then "x". "$$" gives one dollar sign, and a "$" that starts no valid reference
// stays as it is.
TEST(Regex, ReplacesWithGroupTemplates)
{
    struct Case {
        std::string pattern;
        std::string subject;
        std::string replacement;
        // The result of replace_all, and below it that of replace_first for the same input.
        // Without a match both return the subject unchanged.
        std::string all;
        std::string first;
    };
    for (auto const& c : std::vector<Case> {
             { R"(\*\*([^*\n]+)\*\*|__([^_\n]+)__)", "**bold** and __under__", "$1$2", "bold and under",
               "bold and __under__" },
             { " +([.,;:!?])", "Hi , there !", "$1", "Hi, there!", "Hi, there !" },
             { "(a)(b)?", "a ab", "[$2|$1]", "[|a] [b|a]", "[|a] ab" },
             { "(?<word>o+)", "foo boo", "<${word}>", "f<oo> b<oo>", "f<oo> boo" },
             { "(?<word>o+)", "foo", "<$word>", "f<oo>", "f<oo>" },
             { "(o)", "foo", "${1}x", "foxox", "foxo" },
             { "(o)", "foo", "$1x", "f", "fo" }, // "$1x" names a group "1x", which does not exist
             { "(o)", "foo", "$$1", "f$1$1", "f$1o" },
             { "(o)", "foo", "$", "f$$", "f$o" },
             { "(o)", "foo", "${1", "f${1${1", "f${1o" },
             { "(o)", "foo", "$7", "f", "fo" },
             { "a*", "baaab", "-", "-b-b-", "-baaab" },
             { "z", "abc", "$1", "abc", "abc" },
             { R"([ \t]{2,})", "a  b\t\tc d", " ", "a b c d", "a b\t\tc d" },
         }) {
        auto const regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        EXPECT_EQ(regex->replace_all(c.subject, c.replacement), c.all) << c.pattern << " / " << c.replacement;
        EXPECT_EQ(regex->replace_first(c.subject, c.replacement), c.first)
            << c.pattern << " / " << c.replacement;
    }
}

TEST(Regex, TrailingHintsAreCutFromTheEnd)
{
    // Cuts a shortcut such as " Ctrl+S" or a mnemonic such as "(&F)", but only at the end of the
    // text. The modifier must follow white space and be followed by "+", so "Control panel" stays
    // whole.
    auto const accelerator =
        Regex::compile(R"((?i)(?:[\s\u{00a0}]+(?:alt|ctrl|shift|win|cmd|meta)\+\S+|\s*\(&\w\))\s*$)");
    // The class excludes both parentheses, so a match covers a single pair; \s*$ demands that
    // nothing but white space follows, which is why "Save (a) b" is kept.
    auto const parenthesis = Regex::compile(R"(\s*\([^()]*\)\s*$)");
    ASSERT_TRUE(accelerator && parenthesis);
    // The literal is split because the "C" of "Ctrl" is a hex digit and would join \xA0.
    EXPECT_EQ(accelerator->replace_first("Save\xC2\xA0"
                                         "Ctrl+S",
                                         ""),
              "Save");
    EXPECT_EQ(accelerator->replace_first("File (&F)", ""), "File");
    EXPECT_EQ(accelerator->replace_first("Control panel", ""), "Control panel");
    EXPECT_EQ(parenthesis->replace_first("Save (Ctrl+S) ", ""), "Save");
    EXPECT_EQ(parenthesis->replace_first("Save (a) b", ""), "Save (a) b");
}

// A bad pattern must come back as an error that tells the offset, without an exception. The cases
// are an open group, an open class, a range with its limits reversed, a lone backslash, a group
// name used twice, and \C, which in Perl-style syntax matches a single byte and could cut a
// character in two.
TEST(Regex, CompileErrorsAreValues)
{
    for (std::string_view pattern : { "(", "[a", "a{2,1}", "\\", "(?<n>a)(?<n>b)", "\\C" }) {
        auto const regex = Regex::compile(pattern);
        ASSERT_FALSE(regex) << pattern;
        EXPECT_TRUE(regex.error().message().starts_with("regex parse error at offset "))
            << regex.error().message();
    }
}

// Characters that are special only in some places, such as "-" and "#", are escaped too, while
// spaces and multi-byte characters stay as they are. Compiling the result and finding the text
// between other characters shows that the escapes mean the literal characters.
TEST(Regex, EscapedTextMatchesLiterally)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    for (auto const& c : std::vector<Case> {
             { "Save as...", R"(Save as\.\.\.)" },
             { R"(a+b*c?(d)|[e]{f}^$#&-~\)", R"(a\+b\*c\?\(d\)\|\[e\]\{f\}\^\$\#\&\-\~\\)" },
             { "\xE6\x97\xA5 x", "\xE6\x97\xA5 x" },
             { "", "" },
         }) {
        EXPECT_EQ(regex_escape(c.text), c.escaped);
        auto const regex = Regex::compile(regex_escape(c.text));
        ASSERT_TRUE(regex) << c.text;
        std::string const subject = "<< " + c.text + " >>";
        auto const found = regex->find(subject);
        // An empty text becomes an empty pattern with no text to compare, so that case only has to
        // compile.
        if (!c.text.empty()) {
            ASSERT_TRUE(found) << c.text;
            EXPECT_EQ(found->text, c.text);
        }
    }
}

// A run of "a" can be split into ones and twos in a number of ways that grows exponentially with
// its length, and the final "!" makes each of them fail at "$". The search has to stop at a limit;
// the caller sees no match, and the log tells why.
TEST(Regex, RunawayBacktrackingCountsAsNoMatchAndIsLogged)
{
    // Must exist before the search, so that the message is captured.
    log::CaptureScope capture;
    auto const regex = Regex::compile("(a|aa)+$");
    ASSERT_TRUE(regex);
    EXPECT_FALSE(regex->is_match(std::string(64, 'a') + "!"));
    EXPECT_EQ(capture.texts(), std::vector<std::string> {
                                   "[regex] search with pattern (a|aa)+$ gave up: match limit exceeded" });
    // Giving up once leaves the regex usable.
    EXPECT_TRUE(regex->is_match("aaa"));
}

TEST(Regex, OneCompiledPatternServesManyThreads)
{
    auto const regex = Regex::compile(R"((?i)step\s*(\d+)\s*:\s*(\w+))");
    ASSERT_TRUE(regex);
    Regex const shared = *regex; // copies share the compiled code
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 500;
    // One counter for each thread, so no two threads write the same element and no lock is needed;
    // they are read only after the joins.
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // For t = 3 and round = 12 this is "STEP 3: open12 then step 12:close": two
                // matches with the groups "3", "open12" and "12", "close", and the replacement
                // gives "<3> then <12>".
                auto const subject = fmt::format("STEP {}: open{} then step {}:close", t, round, round);
                auto const all = shared.captures_all(subject);
                // The size is tested first, so the elements are read only if both exist.
                bool const ok =
                    all.size() == 2 && all[0].str(1) == std::to_string(t) &&
                    all[0].str(2) == fmt::format("open{}", round) && all[1].str(1) == std::to_string(round) &&
                    shared.replace_all(subject, "<$1>") == fmt::format("<{}> then <{}>", t, round);
                if (!ok)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
}
