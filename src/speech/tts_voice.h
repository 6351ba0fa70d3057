#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech.h"
#include "util/json/writer.h"

namespace korivane {

// One installed voice, as the speech thread keeps it and as `list_tts_voices` answers it.
struct TtsVoice {
    std::string id;
    std::string name;
    // The primary language subtag of `locale`, lower-cased ("en" for en-US).
    std::string lang;
    std::string locale;
    // 1 male, 2 female, 0 anything else.
    std::uint8_t gender = 0;
    bool natural = false;

    bool operator==(TtsVoice const&) const = default;
};

void write_tts_voice(json::Writer& out, TtsVoice const& voice);
// The compact JSON array of voices.
std::string tts_voices_json(std::vector<TtsVoice> const& voices);

// The text before the first "-" or "_", ASCII lower-cased.
std::string primary_language_subtag(std::string_view tag);

// The synthesiser's voices in its order; voices without an id are left out.
std::vector<TtsVoice> tts_voices_from(std::vector<PlatformVoice> const& voices);

// The best voice of a language: natural first, then the fallback locale's, then the asked gender
// (0: none); on equal keys the later voice in the list wins.
std::optional<TtsVoice> pick_voice(std::vector<TtsVoice> const& voices, std::string_view code,
                                   std::string_view fallback_locale, std::uint8_t gender);

} // namespace korivane
