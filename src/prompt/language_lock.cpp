/*
 * Decides which language the model must answer in and writes the instruction that says so. The
 * text judged is the trimmed language sample, or the task text when the sample is absent or blank.
 * Three tests run in a fixed order, on script letters, then common English words, then the
 * configured code, and the first to name a language wins. If none does, the user's own text is
 * quoted instead, and without text the block is empty. The functions keep no state between calls.
 */
#include "prompt/language_lock.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane {

namespace {

// Common English words: two of them in a text settle English.
constexpr std::array<std::string_view, 40> ENGLISH_STOP_WORDS {
    "the",  "you",    "your", "how",  "what", "make",   "using",  "use",   "with",   "this",
    "that", "please", "help", "want", "need", "show",   "create", "add",   "select", "click",
    "and",  "for",    "are",  "from", "open", "into",   "when",   "where", "which",  "step",
    "next", "then",   "why",  "can",  "out",  "little", "just",   "whole", "these",  "all",
};

// Common Spanish, French, Portuguese, Italian, German and Dutch words: one of them keeps a single
// English hit from settling the language (the Latin letters of "open la puerta" are not English).
constexpr std::array<std::string_view, 92> OTHER_STOP_WORDS {
    "el",  "la",    "los",    "las",  "de",    "del",    "que",    "en",   "y",       "por",  "para",  "con",
    "una", "un",    "es",     "esta", "este",  "haz",    "pulsa",  "clic", "como",    "mi",   "se",    "lo",
    "al",  "le",    "les",    "des",  "du",    "et",     "est",    "pour", "avec",    "une",  "sur",   "dans",
    "ce",  "cette", "je",     "ne",   "pas",   "qui",    "au",     "aux",  "cliquez", "ou",   "os",    "um",
    "uma", "com",   "em",     "da",   "das",   "dos",    "na",     "nao",  "isso",    "il",   "di",    "che",
    "gli", "della", "questo", "non",  "der",   "und",    "ist",    "mit",  "ein",     "eine", "nicht", "ich",
    "wie", "auf",   "zu",     "den",  "dem",   "sie",    "bitte",  "het",  "een",     "dit",  "niet",  "op",
    "ik",  "o",     "abra",   "abre", "abrir", "ouvrez", "ouvrir", "apri",
};

struct LanguageName {
    std::string_view code;
    std::string_view name;
};

// Keyed by the bare primary code: language_name_for_code cuts off a region such as "-BR" before it
// searches here.
constexpr std::array<LanguageName, 11> LANGUAGE_NAMES { {
    { "en", "English" },
    { "zh", "Chinese" },
    { "ja", "Japanese" },
    { "ko", "Korean" },
    { "ru", "Russian" },
    { "ar", "Arabic" },
    { "fr", "French" },
    { "de", "German" },
    { "es", "Spanish" },
    { "pt", "Portuguese" },
    { "it", "Italian" },
} };

constexpr std::size_t QUOTED_SAMPLE_CHARS = 160;

template<std::size_t N>
bool contains(std::array<std::string_view, N> const& table, std::string_view word)
{
    return std::find(table.begin(), table.end(), word) != table.end();
}

bool in_range(char32_t c, char32_t first, char32_t last)
{
    return c >= first && c <= last;
}

// Bytes outside A to Z come back unchanged, so the locale plays no part and the bytes of
// multi-byte UTF-8 characters stay intact.
char to_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_caseless(std::string_view a, std::string_view b)
{
    // The sizes must be compared first: std::equal reads as many characters from b as a has, and
    // would run past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_ascii_lower(x) == to_ascii_lower(y);
           });
}

// The language that the non-Latin letters name, by the largest count, with fixed tie-breaks.
std::optional<std::string_view> name_from_letters(ScriptCounts const& counts)
{
    std::uint64_t const latin = counts.latin;
    // Kana is tested ahead of the other scripts because Japanese mixes it with ideographs, which
    // count as cjk. With 3 kana, 10 cjk and 4 latin the answer is Japanese, since 3 >= 2 and 6 >=
    // 4; by the largest count it would be Chinese. The 64-bit type keeps the doubling from
    // overflowing.
    if (counts.kana >= 2 && 2 * std::uint64_t { counts.kana } >= latin)
        return "Japanese";

    std::uint32_t const top = std::max({ counts.hangul, counts.cjk, counts.cyrillic, counts.arabic });
    std::string_view language;
    // Ties go to Arabic, then Russian, then Chinese: Korean needs strictly more hangul than cjk,
    // so 3 of each gives Chinese. When all counts are zero this picks Arabic, which the test on
    // top below then discards.
    if (counts.arabic >= counts.hangul && counts.arabic >= counts.cjk && counts.arabic >= counts.cyrillic)
        language = "Arabic";
    else if (counts.cyrillic >= counts.hangul && counts.cyrillic >= counts.cjk)
        language = "Russian";
    else if (counts.hangul > counts.cjk)
        language = "Korean";
    else
        language = "Chinese";
    // Latin letters may be up to twice as many, so a sentence that quotes Latin names still
    // counts: 5 cyrillic beside 10 latin gives Russian, beside 11 it gives none.
    if (top >= 2 && 2 * std::uint64_t { top } >= latin)
        return language;
    return std::nullopt;
}

bool has_non_ascii_letter(std::string_view text)
{
    for (char32_t c : unicode::code_points(text)) {
        if (c >= 0x80 && unicode::is_alphabetic(c))
            return true;
    }
    return false;
}

std::optional<std::string_view> name_from_words(std::string_view text)
{
    auto const words = lowercase_words(text);
    // Counts occurrences, not distinct words, so a repeated word scores each time. The table holds
    // lower-case words, which is why the text is lower-cased first.
    auto const hits = std::count_if(words.begin(), words.end(), [](std::string const& word) {
        return contains(ENGLISH_STOP_WORDS, word);
    });
    if (hits >= 2)
        return "English";
    // One common English word settles English only in a plain-ASCII text of some length that holds
    // no common word of a neighbouring language.
    if (hits == 1 && words.size() >= 3 && !has_non_ascii_letter(text) &&
        std::none_of(words.begin(), words.end(),
                     [](std::string const& word) { return contains(OTHER_STOP_WORDS, word); }))
        return "English";
    // Undecided, so the caller goes on to the configured language. "open settings" ends here with
    // one hit but only two words, while "open settings now" has three and gives English.
    return std::nullopt;
}

std::optional<std::string_view> name_from_configured(std::string_view configured_language)
{
    auto const code = unicode::trim(configured_language);
    // A blank setting and "auto" in any case both mean that no language was chosen.
    if (code.empty() || equals_ascii_caseless(code, "auto"))
        return std::nullopt;
    return language_name_for_code(code);
}

std::string naming_form(std::string_view name)
{
    return fmt::format(
        "\n\nIMPORTANT \u2014 LANGUAGE LOCK: the user's language is {0}. Write EVERY instruction and the "
        "state_summary ENTIRELY in {0}, no matter what language appears in the screenshot, the [Screen "
        "Elements] list, UI labels, window titles, or earlier turns. Never switch or mix languages.\n"
        "EXCEPT target_text and target_nearby_text: these must stay EXACTLY as the UI itself displays them, "
        "copied verbatim in the UI's own language/script \u2014 never translated into {0}. The locator "
        "matches target_text against the literal on-screen label; a translated target_text matches nothing "
        "and the pointer fails to appear. This applies even when the whole conversation is in {0} and the "
        "app's UI is not.",
        name);
}

// The quoted text goes in as an argument, not as part of the format string, so braces in it are
// copied as they are.
std::string quoting_form(std::string_view quoted)
{
    return fmt::format(
        "\n\nIMPORTANT \u2014 LANGUAGE LOCK: write EVERY instruction and the state_summary in the SAME "
        "LANGUAGE as this message from the user, no matter what language appears in the screenshot, UI "
        "labels, window titles, or earlier turns. Never switch or mix languages.\n"
        "User: \"{}\"\n"
        "EXCEPT target_text and target_nearby_text: these must stay EXACTLY as the UI itself displays them, "
        "copied verbatim in the UI's own language/script \u2014 never translated to match the user's "
        "message. The locator matches target_text against the literal on-screen label; a translated "
        "target_text matches nothing and the pointer fails to appear. This applies even when the app's UI "
        "is in a different language than the conversation.",
        quoted);
}

} // namespace

std::uint64_t ScriptCounts::others() const
{
    // Widening the first operand makes the whole sum 64-bit, because the additions run from left
    // to right; five 32-bit counts could otherwise wrap.
    return std::uint64_t { kana } + hangul + cjk + cyrillic + arabic;
}

ScriptCounts count_script_letters(std::string_view text)
{
    ScriptCounts counts;
    for (char32_t c : unicode::code_points(text)) {
        // The ranges of the branches do not overlap, so their order does not affect the result.
        // Digits, spaces and ASCII punctuation count nowhere.
        if (in_range(c, U'A', U'Z') || in_range(c, U'a', U'z') || in_range(c, 0x00C0, 0x024F))
            ++counts.latin;
        else if (in_range(c, 0x3040, 0x30FF))
            ++counts.kana;
        else if (in_range(c, 0x1100, 0x11FF) || in_range(c, 0xAC00, 0xD7AF))
            ++counts.hangul;
        else if (in_range(c, 0x3400, 0x4DBF) || in_range(c, 0x4E00, 0x9FFF))
            ++counts.cjk;
        else if (in_range(c, 0x0400, 0x04FF))
            ++counts.cyrillic;
        else if (in_range(c, 0x0600, 0x06FF))
            ++counts.arabic;
    }
    return counts;
}

bool has_clear_script(std::string_view text)
{
    auto const counts = count_script_letters(text);
    std::uint64_t const latin = counts.latin;
    std::uint64_t const others = counts.others();
    // Latin needs more letters than the other scripts do: 2 others against 1 latin are clear, but
    // a lone "hello" with 5 latin is not. A text with 8 latin and 5 others is not clear either,
    // since 8 < 10. Empty text fails both sides.
    return (others >= 2 && others >= 2 * latin) || (latin >= 6 && latin >= 2 * others);
}

std::vector<std::string> lowercase_words(std::string_view text)
{
    std::vector<std::string> words;
    constexpr auto NO_WORD = std::string_view::npos;
    std::size_t word_start = NO_WORD;
    // Closes the open word, if there is one, at the byte offset just past it. Calling it with none
    // open does nothing, so runs of separators add no empty words.
    auto const end_word = [&](std::size_t end) {
        if (word_start != NO_WORD)
            words.push_back(unicode::to_lower(text.substr(word_start, end - word_start)));
        word_start = NO_WORD;
    };
    auto const chars = unicode::code_points(text);
    for (auto it = chars.begin(); it != chars.end(); ++it) {
        if (unicode::is_alphabetic(*it)) {
            // Only the first letter of a run sets the start. Offsets are in bytes, not characters,
            // because substr cuts by bytes.
            if (word_start == NO_WORD)
                word_start = it.byte_offset();
        } else {
            // Any non-letter ends a word, apostrophes and digits included: "don't" gives "don" and
            // "t".
            end_word(it.byte_offset());
        }
    }
    // A word that reaches the end of the text has no separator after it and would be lost without
    // this call.
    end_word(text.size());
    return words;
}

std::optional<std::string_view> language_name_for_code(std::string_view code)
{
    // Without a separator find_first_of gives npos and substr keeps the whole code. "pt-BR"
    // becomes "pt"; "-BR" leaves nothing and is refused.
    auto const primary = code.substr(0, code.find_first_of("_-"));
    if (primary.empty())
        return std::nullopt;
    for (auto const& entry : LANGUAGE_NAMES) {
        if (equals_ascii_caseless(primary, entry.code))
            return entry.name;
    }
    return std::nullopt;
}

std::string language_lock_block(std::optional<std::string_view> language_sample, std::string_view task_text,
                                std::string_view configured_language)
{
    std::string_view sample = language_sample ? unicode::trim(*language_sample) : std::string_view();
    if (sample.empty())
        sample = unicode::trim(task_text);

    // The user's text outranks the setting: "open the file" gives English even when "de" is
    // configured, and the setting counts only when the text names no language.
    auto name = name_from_letters(count_script_letters(sample));
    if (!name)
        name = name_from_words(sample);
    if (!name)
        name = name_from_configured(configured_language);
    // Tested before the empty sample, so a configured language still produces a lock when the user
    // has written nothing.
    if (name)
        return naming_form(*name);
    if (sample.empty())
        return {};
    return quoting_form(unicode::truncate_chars(sample, QUOTED_SAMPLE_CHARS));
}

} // namespace korivane
