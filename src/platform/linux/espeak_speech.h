#pragma once

#include <chrono>
#include <filesystem>

#include "platform/speech.h"

namespace korivane {

// korivane-speech beside the running program.
std::filesystem::path default_speech_helper();

// espeak-ng for synthesis, PulseAudio for playback. Each synthesis runs in a helper process
// (`helper`, the korivane-speech program) that is killed when it takes longer than
// `synthesis_limit` or is cancelled.
class EspeakSpeech final : public Speech {
public:
    explicit EspeakSpeech(std::filesystem::path helper = default_speech_helper(),
                          std::chrono::milliseconds synthesis_limit = std::chrono::seconds(60));

    Result<std::shared_ptr<SpeechSynthesizer>> create_synthesizer() override;
    Result<std::unique_ptr<SpeechPlayer>> create_player() override;

private:
    std::filesystem::path m_helper;
    std::chrono::milliseconds m_synthesis_limit;
};

} // namespace korivane
