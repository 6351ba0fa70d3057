#pragma once

#include "platform/speech.h"

namespace korivane {

// espeak-ng for synthesis, PulseAudio for playback. espeak-ng keeps one engine per process, so every
// synthesiser made here shares it, one call at a time.
class EspeakSpeech final : public Speech {
public:
    Result<std::shared_ptr<SpeechSynthesizer>> create_synthesizer() override;
    Result<std::unique_ptr<SpeechPlayer>> create_player() override;
};

} // namespace korivane
