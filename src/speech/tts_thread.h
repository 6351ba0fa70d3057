#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/speech.h"
#include "speech/tts_voice.h"
#include "util/runtime.h"

namespace korivane {

struct TtsSpeak {
    // Empty: stop what is playing.
    std::string text;
    std::string lang;
    std::string request_hint;
    std::string fallback_locale;
};
struct TtsSetVoice {
    // Empty: no preferred voice.
    std::string voice_id;
};
struct TtsListVoices {
    OneShot<std::vector<TtsVoice>>::Sender reply;
};
using TtsCommand = std::variant<TtsSpeak, TtsSetVoice, TtsListVoices>;

// The sending half of the speech thread's queue. Copies share it; once the last copy is gone the
// thread ends, and once the thread has ended every send is dropped.
class TtsSender {
public:
    bool send(TtsCommand command) const;

private:
    friend TtsSender spawn_tts_thread(Speech&, struct TtsOptions);
    struct Link;
    std::shared_ptr<Link> m_link;
};

struct TtsOptions {
    // A synthesis is waited for this long at least, and otherwise `synthesis_wait_factor` times the
    // time the text takes to speak; one that takes longer is given up so that speech goes on.
    std::chrono::milliseconds min_synthesis_wait { 3000 };
    int synthesis_wait_factor = 4;
};

// Starts the "tts-winrt" thread, which makes its synthesiser and player from `speech` before this
// returns (`speech` is not used afterwards) and then speaks what the queue brings, one command at
// a time.
TtsSender spawn_tts_thread(Speech& speech, TtsOptions options = {});

// Posts a Speak and returns at once; dropped silently once the thread has ended.
void queue_speech(TtsSender const& sender, std::string text, std::optional<std::string> lang = {},
                  std::optional<std::string> request_hint = {},
                  std::optional<std::string> fallback_locale = {});

inline constexpr std::chrono::milliseconds TTS_VOICES_WAIT { 3000 };

// The installed voices, fresh from the thread; empty when it does not answer within `wait` or has
// ended.
std::vector<TtsVoice> request_tts_voices(TtsSender const& sender,
                                         std::chrono::milliseconds wait = TTS_VOICES_WAIT);

} // namespace korivane
