/*
 * Checks how the prompt settles on the language that the model must write in. The first tests
 * cover the building blocks: counting letters by script, judging whether a script is clear,
 * splitting text into words and naming a language code. The last test runs the whole decision and
 * compares the complete block, which either names a language, quotes the user's message or is
 * empty. The expected blocks come from two local builders, so a change to the prompt wording must
 * be repeated there.
 */
#include <string>

#include <gtest/gtest.h>

#include "prompt/language_lock.h"

namespace korivane {
namespace {

// Expected block when a language could be named. The name goes in at four places, so a block that
// fills in only some of them fails the comparison.
std::string naming(std::string const& n)
{
    return "\n\nIMPORTANT \u2014 LANGUAGE LOCK: the user's language is " + n +
           ". Write EVERY instruction and the state_summary ENTIRELY in " + n +
           ", no matter what language appears in the screenshot, the [Screen Elements] list, UI labels, "
           "window titles, or earlier turns. Never switch or mix languages.\n"
           "EXCEPT target_text and target_nearby_text: these must stay EXACTLY as the UI itself displays "
           "them, copied verbatim in the UI's own language/script \u2014 never translated into " +
           n +
           ". The locator matches target_text against the literal on-screen label; a translated "
           "target_text matches nothing and the pointer fails to appear. This applies even when the whole "
           "conversation is in " +
           n + " and the app's UI is not.";
}

// Expected block when no language could be named: the user's own message serves as the example to
// follow. The text is inserted as given, so callers pass it already trimmed and cut.
std::string quoting(std::string const& quoted)
{
    return "\n\nIMPORTANT \u2014 LANGUAGE LOCK: write EVERY instruction and the state_summary in the SAME "
           "LANGUAGE as this message from the user, no matter what language appears in the screenshot, UI "
           "labels, window titles, or earlier turns. Never switch or mix languages.\n"
           "User: \"" +
           quoted +
           "\"\n"
           "EXCEPT target_text and target_nearby_text: these must stay EXACTLY as the UI itself displays "
           "them, copied verbatim in the UI's own language/script \u2014 never translated to match the "
           "user's message. The locator matches target_text against the literal on-screen label; a "
           "translated target_text matches nothing and the pointer fails to appear. This applies even "
           "when the app's UI is in a different language than the conversation.";
}

std::string repeat(std::string const& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(ScriptLetters, CountsEachCharacterInAtMostOneScript)
{
    struct Case {
        std::string text;
        ScriptCounts expected;
    };
    // Most rows probe the edges of a range by adding a character just past its end. In the Latin
    // row U+00C0 and U+024F count and U+0250 does not, giving 4 of 5; the Hangul row takes both of
    // its blocks and drops U+D7B0. The whole struct is compared, so a letter credited to a second
    // script would fail as well.
    for (auto const& c : std::vector<Case> {
             { "", {} },
             { "Hello, 42!", { .latin = 5 } },
             { "\u00C0\u00D7\u00F7\u024F\u0250", { .latin = 4 } }, // the signs inside the range count
             { "\u3040\u30FF\u30A2", { .kana = 3 } },
             { "\u1100\u11FF\uAC00\uD7AF\uD7B0", { .hangul = 4 } },
             { "\u3400\u4DBF\u4E00\u9FFF\uF900", { .cjk = 4 } },
             { "\u0400\u04FF\u0500", { .cyrillic = 2 } },
             { "\u0600\u06FF\u0750", { .arabic = 2 } },
             { "\xCE\xB1\xCE\xB2 \xD7\x90", {} }, // Greek and Hebrew count nowhere
         })
        EXPECT_EQ(count_script_letters(c.text), c.expected) << c.text;
}

TEST(ScriptLetters, ClearScriptNeedsOneSideToOutweighTheOther)
{
    struct Case {
        std::string text;
        bool clear;
    };
    // Both a minimum amount and a two-to-one lead are needed. Five Latin letters alone are too few
    // while ten are enough; for the other scripts one letter is too few and two are enough. "OK"
    // with two ideographs is 2 against 2, so neither side leads.
    for (auto const& c : std::vector<Case> {
             { "", false },
             { "Hello", false },
             { "Hello world", true },
             { "\u4F60\u597D", true },
             { "OK \u4F60\u597D", false },
             { "\u4F60", false },
             { "Hello world \u4F60\u597D", true },           // 10 latin >= 2 x 2 others
             { "Hello wo \u4F60\u597D\u4F60\u597D", false }, // 7 latin < 2 x 4 others
             { "ab \u4F60\u597D\u4F60\u597D", true },        // 4 others >= 2 x 2 latin
         })
        EXPECT_EQ(has_clear_script(c.text), c.clear) << c.text;
}

TEST(LowercaseWords, SplitsOnEveryNonAlphabeticCharacter)
{
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Digits separate words just as punctuation does, so "2x" leaves "x" and "Don't" gives two
    // words. Lower-casing reaches beyond ASCII, and ideographs count as alphabetic, so a run of
    // them stays one word until the comma.
    for (auto const& c : std::vector<Case> {
             { "Don't open-it 2x!", { "don", "t", "open", "it", "x" } },
             { "", {} },
             { "  --  ", {} },
             { "GR\u00D6SSE Stra\u00DFe", { "gr\u00F6sse", "stra\u00DFe" } },
             { "\u041F\u0420\u0418\u0412\u0415\u0422", { "\u043F\u0440\u0438\u0432\u0435\u0442" } },
             { "\u4F60\u597D,\u4E16\u754C", { "\u4F60\u597D", "\u4E16\u754C" } },
         })
        EXPECT_EQ(lowercase_words(c.text), c.words) << c.text;
}

TEST(LanguageNames, UseThePrimaryPartOfTheCode)
{
    struct Case {
        std::string code;
        // nullopt means that the code has no known name, which is a different result from an empty
        // name.
        std::optional<std::string_view> name;
    };
    // The part before "-" or "_" is looked up without regard to case. "-en" has an empty first
    // part and so no name, and neither a three-letter code nor a language's own name is accepted
    // in place of the two-letter code.
    for (auto const& c : std::vector<Case> {
             { "pt-BR", "Portuguese" },
             { "PT", "Portuguese" },
             { "pt_PT", "Portuguese" },
             { "zh-TW", "Chinese" },
             { "de", "German" },
             { "en", "English" },
             { "ja", "Japanese" },
             { "ko", "Korean" },
             { "ru", "Russian" },
             { "ar", "Arabic" },
             { "fr", "French" },
             { "es", "Spanish" },
             { "it", "Italian" },
             { "-en", std::nullopt },
             { "", std::nullopt },
             { "eng", std::nullopt },
             { "German", std::nullopt },
             { "xx", std::nullopt },
         })
        EXPECT_EQ(language_name_for_code(c.code), c.name) << c.code;
}

// The text is tried first: non-Latin letters, then common English words. Only if both leave it
// open does the configured code decide, which is why "Bonjour" with "zh-TW" gives Chinese. When
// the code names nothing either, non-blank text is quoted and blank text gives an empty block.
TEST(LanguageLockBlock, NamesTheLanguageFromLettersWordsOrTheConfiguredCode)
{
    struct Case {
        std::optional<std::string> sample;
        std::string task;
        std::string configured;
        std::string expected;
    };
    // 160 is 53 pieces of three characters plus one, so the cut falls right after a "z" and leaves
    // no trailing space that trimming could remove.
    std::string const long_task = repeat("zz ", 100); // 300 characters that settle nothing
    for (auto const& c : std::vector<Case> {
             // Kana decide before ideographs, even when these outnumber them.
             { "\u65E5\u672C\u8A9E\u3067\u66F8\u3044\u3066\u4E0B\u3055\u3044", "", "auto",
               naming("Japanese") },
             { std::nullopt, "\u4F60\u597D\u4E16\u754C", "auto", naming("Chinese") },
             { std::nullopt, "\uC548\uB155\uD558\uC138\uC694", "auto", naming("Korean") },
             { std::nullopt, "\uC548\uB155\u4F60\u597D", "auto", naming("Chinese") },
             { std::nullopt, "\u041F\u0440\u4F60\u597D", "auto", naming("Russian") },
             { std::nullopt, "\u0645\u0631\u4F60\u597D", "auto", naming("Arabic") },
             { std::nullopt, "\u0645\u0631\u041F\u0440", "auto", naming("Arabic") },
             { std::nullopt, "\u041F\u0440\u0438\u0432\u0435\u0442", "auto", naming("Russian") },
             // A single non-Latin letter never decides; nor does one outnumbered by Latin letters.
             { std::nullopt, "\u4F60", "auto", quoting("\u4F60") },
             { std::nullopt, "What does \u4F60\u597D mean in this dialog", "auto", naming("English") },
             // English by common words.
             { std::nullopt, "how do I open the file", "auto", naming("English") },
             { std::nullopt, "open the file", "auto", naming("English") },
             { std::nullopt, "open file now", "auto", naming("English") },
             { std::nullopt, "open la puerta", "es", naming("Spanish") },
             { std::nullopt, "open la puerta", "auto", quoting("open la puerta") },
             { std::nullopt, "select Gr\u00F6\u00DFe now", "auto", quoting("select Gr\u00F6\u00DFe now") },
             { std::nullopt, "open Excel", "auto", quoting("open Excel") },
             // The configured code.
             { std::nullopt, "   ", "de", naming("German") },
             { std::nullopt, "   ", " de ", naming("German") },
             { std::nullopt, "   ", "auto", "" },
             { std::nullopt, "   ", "AUTO", "" },
             { std::nullopt, "   ", " auto ", "" },
             { std::nullopt, "   ", "xx", "" },
             { std::nullopt, "   ", "", "" },
             { std::nullopt, "Bonjour", "zh-TW", naming("Chinese") },
             { std::nullopt, "Bonjour", "-en", quoting("Bonjour") },
             // The quoting form takes the trimmed text, cut at 160 characters.
             { std::nullopt, " Hallo Welt ", "auto", quoting("Hallo Welt") },
             { std::nullopt, long_task, "auto", quoting(long_task.substr(0, 160)) },
             { std::nullopt, repeat("\u00E9", 200), "auto", quoting(repeat("\u00E9", 160)) },
             // The sample wins over the task text unless it is blank.
             { "Bitte \u00F6ffne die Datei", "open the file", "auto", quoting("Bitte \u00F6ffne die Datei") },
             { "\u4F60\u597D\u4E16\u754C", "how do I open the file", "auto", naming("Chinese") },
             { "  ", "how do I open the file", "auto", naming("English") },
             { "", "\u4F60\u597D", "auto", naming("Chinese") },
         }) {
        // A view into the string held by c, valid for the call because c outlives it. It stays
        // nullopt when the case has no sample, so a missing sample and an empty one are tested
        // separately.
        std::optional<std::string_view> sample;
        if (c.sample)
            sample = *c.sample;
        EXPECT_EQ(language_lock_block(sample, c.task, c.configured), c.expected)
            << c.sample.value_or("<none>") << " | " << c.task << " | " << c.configured;
    }
}

} // namespace
} // namespace korivane
