#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts_text.h"
#include "speech/tts_voice.h"

namespace korivane {

// The language to speak in: the requested one ("auto" or nothing: told from the text, else from the
// user's request, else from the user's locale, else English).
std::string speech_target_language(std::string_view text, std::string_view lang,
                                   std::string_view request_hint, std::string_view fallback_locale);

// The id of the voice for the target language. `preferred` is the cached record of the user's voice,
// none when no voice is preferred or the preferred one is not installed. A preferred voice of another
// language still lends its gender to the choice.
std::optional<std::string> choose_voice_id(std::vector<TtsVoice> const& voices, TtsVoice const* preferred,
                                           std::string_view target, std::string_view fallback_locale);

struct SpeechSegments {
    std::vector<SpeechSegment> segments;
    // Some run is spoken by another voice than the chosen one.
    bool mixed = false;
};

// Splits the text into runs of one script and gives each the voice that speaks it: the chosen voice,
// or for a run in another language that voice's best counterpart of that language.
SpeechSegments assign_segment_voices(std::string_view text, std::string_view target, TtsVoice const& chosen,
                                     std::vector<TtsVoice> const& voices, std::string_view fallback_locale);

} // namespace korivane
