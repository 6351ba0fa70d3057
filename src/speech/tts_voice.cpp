/*
 * Turns the platform's voice records into the program's own, writes them as JSON and picks the
 * best voice for a language. The conversion cuts each locale down to its primary subtag, and
 * pick_voice compares that exactly, so the code it is given must be in the same short, lower-case
 * form.
 */
#include "speech/tts_voice.h"

#include <tuple>

#include "util/text.h"

namespace korivane {

void write_tts_voice(json::Writer& out, TtsVoice const& voice)
{
    out.begin_object();
    out.key("id");
    out.string(voice.id);
    out.key("name");
    out.string(voice.name);
    out.key("lang");
    out.string(voice.lang);
    out.key("locale");
    out.string(voice.locale);
    out.key("gender");
    out.unsigned_integer(voice.gender);
    out.key("natural");
    out.boolean(voice.natural);
    out.end_object();
}

std::string tts_voices_json(std::vector<TtsVoice> const& voices)
{
    std::string text;
    json::TextWriter out(text, json::Layout::compact);
    out.begin_array();
    for (auto const& voice : voices)
        write_tts_voice(out, voice);
    out.end_array();
    return text;
}

std::string primary_language_subtag(std::string_view tag)
{
    // "zh_Hans-CN" gives "zh"; without a separator the whole tag is kept, and an empty tag stays
    // empty.
    return to_lower_ascii(tag.substr(0, tag.find_first_of("-_")));
}

std::vector<TtsVoice> tts_voices_from(std::vector<PlatformVoice> const& voices)
{
    std::vector<TtsVoice> out;
    for (auto const& voice : voices) {
        if (voice.id.empty())
            continue;
        // Gender values other than 1 and 2 become 0, which pick_voice never counts as a match. A
        // voice is natural if its display name contains "natural" in any case.
        out.push_back(TtsVoice {
            .id = voice.id,
            .name = voice.display_name,
            .lang = primary_language_subtag(voice.language),
            .locale = voice.language,
            .gender = voice.gender == 1 || voice.gender == 2 ? voice.gender : std::uint8_t { 0 },
            .natural = to_lower_ascii(voice.display_name).find("natural") != std::string::npos,
        });
    }
    return out;
}

std::optional<TtsVoice> pick_voice(std::vector<TtsVoice> const& voices, std::string_view code,
                                   std::string_view fallback_locale, std::uint8_t gender)
{
    std::optional<TtsVoice> best;
    std::tuple<bool, bool, bool> best_key;
    for (auto const& voice : voices) {
        if (voice.lang.empty() || voice.lang != code)
            continue;
        // Tuples compare from the left, so a natural voice that misses both locale and gender,
        // (true, false, false), still beats (false, true, true).
        std::tuple<bool, bool, bool> const key {
            voice.natural,
            !fallback_locale.empty() && equals_ignoring_ascii_case(fallback_locale, voice.locale),
            gender != 0 && gender == voice.gender,
        };
        if (!best || key >= best_key) {
            best = voice;
            best_key = key;
        }
    }
    return best;
}

} // namespace korivane
