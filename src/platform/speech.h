#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace korivane {

// One voice as the synthesiser lists it.
struct PlatformVoice {
    // What set_voice takes; may be empty when the synthesiser has none for it.
    std::string id;
    std::string display_name;
    // A language tag such as "en-US"; empty when the voice names none.
    std::string language;
    // 1 male, 2 female, 0 anything else.
    std::uint8_t gender = 0;
};

// Synthesised speech: 16-bit mono samples.
struct SpeechAudio {
    std::vector<std::int16_t> samples;
    int sample_rate = 22050;

    std::chrono::milliseconds duration() const
    {
        return std::chrono::milliseconds(sample_rate > 0 ? samples.size() * 1000 / sample_rate : 0);
    }
};

// Text to speech. Blocking; one thread at a time (the speech thread), though a call abandoned by a
// caller that stopped waiting may still run on another while the next one starts: implementations
// serialise themselves and fail rather than wait forever behind such a call.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    virtual Result<std::vector<PlatformVoice>> voices() = 0;
    virtual Result<void> set_voice(std::string const& id) = 0;
    virtual Result<SpeechAudio> synthesize_text(std::string const& text) = 0;
    // An SSML document whose voice elements name voices by their display name.
    virtual Result<SpeechAudio> synthesize_ssml(std::string const& ssml) = 0;
    // From any thread: ends the syntheses under way and those starting meanwhile, which fail soon
    // after. What follows is synthesised as usual.
    virtual void cancel() = 0;
};

// One audio output. play hands the audio over and returns at once; the audio replaces whatever
// still plays. Failures that show only once playing has started are logged by the player. Called
// from the speech thread only.
class SpeechPlayer {
public:
    virtual ~SpeechPlayer() = default;
    virtual Result<void> play(SpeechAudio audio) = 0;
    // Stops what plays; nothing when nothing does.
    virtual void pause() = 0;
};

// Makes the synthesiser and the player of the speech thread, on that thread.
class Speech {
public:
    virtual ~Speech() = default;
    virtual Result<std::shared_ptr<SpeechSynthesizer>> create_synthesizer() = 0;
    virtual Result<std::unique_ptr<SpeechPlayer>> create_player() = 0;
};

} // namespace korivane
