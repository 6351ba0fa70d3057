/*
 * Sorts characters by script and builds on that a guess at a text's language and the splitting of
 * mixed text into runs; it also writes the SSML that names a voice for each segment. Detection and
 * splitting both ask script_class_of, so they agree on what a character is. Nothing is kept
 * between calls.
 */
#include "speech/tts_text.h"

#include <fmt/format.h>

#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

ScriptClass script_class_of(char32_t c)
{
    if (c >= 0x3040 && c <= 0x30FF)
        return ScriptClass::kana;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF))
        return ScriptClass::hangul;
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
        return ScriptClass::han;
    if (c >= 0x0400 && c <= 0x04FF)
        return ScriptClass::cyrillic;
    if (c >= 0x0600 && c <= 0x06FF)
        return ScriptClass::arabic;
    // Must come after the other ranges: alphabetic characters from 0xAA up that none of them
    // caught count as Latin, "é" as well as Greek "α".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && unicode::is_alphabetic(c)))
        return ScriptClass::latin;
    return ScriptClass::neutral;
}

std::optional<std::string> script_language(ScriptClass script)
{
    switch (script) {
    case ScriptClass::kana:
        return "ja";
    case ScriptClass::hangul:
        return "ko";
    case ScriptClass::han:
        return "zh";
    case ScriptClass::cyrillic:
        return "ru";
    case ScriptClass::arabic:
        return "ar";
    case ScriptClass::latin:
        return "en";
    case ScriptClass::neutral:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> detect_text_language(std::string_view text)
{
    // One flag per script from kana (0) to arabic (4). The enum's order is the order of
    // preference: "漢字かな" sets han and kana, and kana, found first, gives "ja". Reordering the enum
    // changes the answer.
    bool seen[5] {};
    for (char32_t c : unicode::code_points(text)) {
        auto const script = script_class_of(c);
        // Latin and neutral come after arabic in the enum; without this test they would index past
        // the five flags.
        if (script <= ScriptClass::arabic)
            seen[static_cast<int>(script)] = true;
    }
    for (int i = 0; i < 5; ++i)
        if (seen[i])
            return script_language(static_cast<ScriptClass>(i));
    return std::nullopt;
}

std::vector<ScriptRun> split_script_runs(std::string_view text)
{
    std::vector<ScriptRun> runs;
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        auto const script = script_class_of(*it);
        auto const bytes = text.substr(it.byte_offset(), it.byte_length());
        // "Hi, 你好!" gives "Hi, " and "你好!": the comma, space and exclamation mark open no run of
        // their own.
        if (!runs.empty() && (script == ScriptClass::neutral || script == runs.back().script)) {
            runs.back().text += bytes;
            continue;
        }
        runs.push_back({ script == ScriptClass::neutral ? ScriptClass::latin : script, std::string(bytes) });
    }
    return runs;
}

std::string ssml_escape(std::string_view text)
{
    return escape_markup(text);
}

std::string build_speech_ssml(std::string_view locale, std::vector<SpeechSegment> const& segments)
{
    // The speak element needs a language, so an empty locale becomes "en-US". Locale, voice names
    // and text are all escaped, since a raw "<" or "&" would break the markup.
    std::string out =
        fmt::format("<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"{}\">",
                    ssml_escape(locale.empty() ? std::string_view("en-US") : locale));
    for (auto const& segment : segments)
        out += fmt::format("<voice name=\"{}\">{}</voice>", ssml_escape(segment.voice_name),
                           ssml_escape(segment.text));
    out += "</speak>";
    return out;
}

} // namespace korivane
