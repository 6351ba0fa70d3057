#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/speech.h"

namespace korivane {

// The voices, outcomes and records behind FakeSpeech. Shared with the synthesiser and player it
// makes, so that they stay valid on the speech thread after a test lets go of its fake.
struct FakeSpeechState {
    std::mutex mutex;
    std::condition_variable changed;

    // Filled in by the test.
    std::vector<PlatformVoice> voices;
    std::string fail_voices;
    std::string fail_create_synthesizer;
    std::string fail_create_player;
    std::string fail_ssml;
    std::string fail_text;
    std::string fail_play;
    std::vector<std::string> unknown_voice_ids;
    // A synthesis of this text (plain or SSML) does not finish until the test clears it or the
    // synthesis is cancelled (it then fails with "cancelled"): a synthesiser that hangs.
    std::string hang_on;

    // What the speech thread asked for, in order: "voices", "set_voice <id>", "text <text>",
    // "ssml <document>", "cancel", "play <samples>", "pause".
    std::vector<std::string> calls;
    // How many times cancel was called; a hung synthesis started before the latest one ends.
    int cancels = 0;
};

class FakeSpeech final : public Speech {
public:
    std::shared_ptr<FakeSpeechState> state = std::make_shared<FakeSpeechState>();

    Result<std::shared_ptr<SpeechSynthesizer>> create_synthesizer() override;
    Result<std::unique_ptr<SpeechPlayer>> create_player() override;
};

} // namespace korivane
