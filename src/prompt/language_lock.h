#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The block that holds the model to the user's language. It names the language when the letters or
// the common words of the user's text tell it (or the configured voice language does), and
// otherwise quotes the user's own words as the language to answer in.
namespace korivane {

// Letters of a text counted by script; each character counts in at most one of them.
struct ScriptCounts {
    std::uint32_t latin = 0;
    std::uint32_t kana = 0;
    std::uint32_t hangul = 0;
    std::uint32_t cjk = 0;
    std::uint32_t cyrillic = 0;
    std::uint32_t arabic = 0;

    // kana + hangul + cjk + cyrillic + arabic.
    std::uint64_t others() const;

    bool operator==(ScriptCounts const&) const = default;
};

ScriptCounts count_script_letters(std::string_view text);

// True when one side, Latin or the other scripts, clearly outweighs the other: the guidance flow
// keeps only such texts as the session's language sample.
bool has_clear_script(std::string_view text);

// The maximal runs of alphabetic characters, each lower-cased, in order.
std::vector<std::string> lowercase_words(std::string_view text);

// "English", "German" … for a language code such as "de", "pt-BR" or "zh_TW"; none when unknown.
std::optional<std::string_view> language_name_for_code(std::string_view code);

// The language lock appended to every request's user text; empty when there is nothing to go on.
std::string language_lock_block(std::optional<std::string_view> language_sample, std::string_view task_text,
                                std::string_view configured_language);

} // namespace korivane
