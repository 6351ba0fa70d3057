/*
 * Works out what language a text is spoken in, which voice speaks it and where a mixed-script text
 * changes voice. The steps build on each other: the target language steers the voice choice, and
 * the chosen voice's record steers the split into segments. Nothing is kept between calls; the
 * caller passes the voice list each time.
 */
#include "speech/tts_plan.h"

#include <algorithm>
#include <array>

#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

std::string speech_target_language(std::string_view text, std::string_view lang,
                                   std::string_view request_hint, std::string_view fallback_locale)
{
    // "en-US" becomes "en", the form TtsVoice::lang has, so the two can be compared directly.
    if (!lang.empty() && !equals_ignoring_ascii_case(lang, "auto"))
        return primary_language_subtag(lang);
    if (auto detected = detect_text_language(text))
        return *detected;
    // Latin letters alone point to no language, so the request decides for them: a text "OK" after
    // a Cyrillic request gives "ru".
    if (auto detected = detect_text_language(request_hint))
        return *detected;
    if (auto fallback = primary_language_subtag(fallback_locale); !fallback.empty())
        return fallback;
    return "en";
}

std::optional<std::string> choose_voice_id(std::vector<TtsVoice> const& voices, TtsVoice const* preferred,
                                           std::string_view target, std::string_view fallback_locale)
{
    if (preferred && (preferred->lang.empty() || preferred->lang == target))
        return preferred->id;
    if (auto picked = pick_voice(voices, target, fallback_locale, preferred ? preferred->gender : 0))
        return picked->id;
    // Reached when no voice matches the target. The first voice is taken only if none tells its
    // language; one known language among them makes the answer none.
    if (!voices.empty() && std::ranges::all_of(voices, [](TtsVoice const& v) { return v.lang.empty(); }))
        return voices.front().id;
    return std::nullopt;
}

SpeechSegments assign_segment_voices(std::string_view text, std::string_view target, TtsVoice const& chosen,
                                     std::vector<TtsVoice> const& voices, std::string_view fallback_locale)
{
    // Latin words inside text of these languages are foreign words, best read by an English voice.
    static constexpr std::array<std::string_view, 5> NON_LATIN_TARGETS { "zh", "ja", "ko", "ru", "ar" };
    bool const non_latin_target = std::ranges::find(NON_LATIN_TARGETS, target) != NON_LATIN_TARGETS.end();

    SpeechSegments out;
    for (auto& run : split_script_runs(text)) {
        std::optional<std::string> language;
        if (run.script == ScriptClass::latin) {
            bool has_letter = false;
            for (char32_t c : unicode::code_points(run.text))
                has_letter = has_letter || script_class_of(c) == ScriptClass::latin;
            // A run of digits or punctuation also counts as Latin. In "123 你好" for target "zh",
            // "123 " has no letter and stays with the chosen voice.
            if (non_latin_target && has_letter)
                language = "en";
        } else if (auto code = script_language(run.script); code && *code != target) {
            language = code;
        }
        std::string voice_name = chosen.name;
        if (language) {
            // Without a voice for that language the run keeps the chosen voice and does not make
            // the text mixed.
            if (auto other = pick_voice(voices, *language, fallback_locale, chosen.gender)) {
                voice_name = other->name;
                out.mixed = true;
            }
        }
        if (!out.segments.empty() && out.segments.back().voice_name == voice_name)
            out.segments.back().text += run.text;
        else
            out.segments.push_back({ std::move(voice_name), std::move(run.text) });
    }
    return out;
}

} // namespace korivane
