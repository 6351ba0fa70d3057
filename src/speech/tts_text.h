#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korivane {

// The script of one character, for telling the language of a text and for splitting mixed text.
enum class ScriptClass { kana, hangul, han, cyrillic, arabic, latin, neutral };

ScriptClass script_class_of(char32_t c);
// "ja", "ko", "zh", "ru", "ar", "en"; none for neutral characters.
std::optional<std::string> script_language(ScriptClass script);

// The language that the text's most telling script points to (Kana before Hangul before Han before
// Cyrillic before Arabic); none when it has none of those.
std::optional<std::string> detect_text_language(std::string_view text);

struct ScriptRun {
    ScriptClass script = ScriptClass::latin;
    std::string text;

    bool operator==(ScriptRun const&) const = default;
};

// Runs of one script each; neutral characters stay with the run before them, and a run that starts
// with one counts as Latin.
std::vector<ScriptRun> split_script_runs(std::string_view text);

// One stretch of a mixed-script utterance and the voice that speaks it.
struct SpeechSegment {
    std::string voice_name;
    std::string text;

    bool operator==(SpeechSegment const&) const = default;
};

std::string ssml_escape(std::string_view text);

// A speak document with one voice element per segment, nothing between the tags.
std::string build_speech_ssml(std::string_view locale, std::vector<SpeechSegment> const& segments);

} // namespace korivane
