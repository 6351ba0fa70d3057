#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/espeak_speech.h"
#include "speech/tts_thread.h"
#include "speech/tts_voice.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

struct EspeakSpeechTest : ::testing::Test {
    EspeakSpeech speech;
    std::shared_ptr<SpeechSynthesizer> synthesizer;

    void SetUp() override
    {
        auto made = speech.create_synthesizer();
        ASSERT_TRUE(made) << made.error().render();
        synthesizer = *made;
    }

    std::vector<PlatformVoice> voices()
    {
        auto listed = synthesizer->voices();
        EXPECT_TRUE(listed) << listed.error().render();
        return listed ? *listed : std::vector<PlatformVoice> {};
    }
};

TEST_F(EspeakSpeechTest, SynthesisesEnglishOfAPlausibleLength)
{
    auto const listed = voices();
    auto const english = std::ranges::find(listed, "gmw/en-US", &PlatformVoice::id);
    ASSERT_NE(english, listed.end());
    EXPECT_EQ(english->language, "en-us");
    ASSERT_TRUE(synthesizer->set_voice(english->id));
    auto audio = synthesizer->synthesize_text("Click the File menu, then choose Save As.");
    ASSERT_TRUE(audio) << audio.error().render();
    // About two and a half seconds at the default rate.
    EXPECT_GT(audio->duration(), 1500ms);
    EXPECT_LT(audio->duration(), 5000ms);
    EXPECT_TRUE(std::ranges::any_of(audio->samples, [](std::int16_t s) { return s > 1000 || s < -1000; }));
}

TEST_F(EspeakSpeechTest, ChineseIsReadByThePinyinVoice)
{
    auto const listed = voices();
    auto const tts = tts_voices_from(listed);
    auto const chinese = pick_voice(tts, "zh", "zh-CN", 0);
    ASSERT_TRUE(chinese);
    EXPECT_EQ(chinese->id, "sit/cmn-Latn-pinyin");
    ASSERT_TRUE(synthesizer->set_voice(chinese->id));
    auto audio = synthesizer->synthesize_text("打开文件菜单，然后选择另存为。");
    ASSERT_TRUE(audio) << audio.error().render();
    EXPECT_GT(audio->duration(), 1000ms);
    EXPECT_LT(audio->duration(), 8000ms);
}

TEST_F(EspeakSpeechTest, MixedScriptSsmlSwitchesVoicesByName)
{
    auto const ssml =
        std::string("<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
                    "xml:lang=\"zh-CN\"><voice name=\"Chinese_(Mandarin,_latin_as_Pinyin)\">打开 "
                    "</voice><voice name=\"English_(America)\">File &amp; Edit </voice><voice "
                    "name=\"Chinese_(Mandarin,_latin_as_Pinyin)\">菜单</voice></speak>");
    auto audio = synthesizer->synthesize_ssml(ssml);
    ASSERT_TRUE(audio) << audio.error().render();
    EXPECT_GT(audio->duration(), 700ms);
    EXPECT_LT(audio->duration(), 6000ms);
    EXPECT_FALSE(synthesizer->set_voice("no/such-voice"));
}

TEST(EspeakSpeechThread, WithoutAnAudioServerSpeakingFailsFastAndLogs)
{
    // No audio server is reachable at this address, whatever the machine runs.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/korivane-test-pulse", 1);
    log::CaptureScope logs;
    EspeakSpeech speech;
    auto sender = spawn_tts_thread(speech);
    auto const started = std::chrono::steady_clock::now();
    queue_speech(sender, "Open the menu", "en", "", "en-US");
    auto const voices = request_tts_voices(sender);
    EXPECT_FALSE(voices.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The player reports the failed connection on its own thread; give it a bounded moment.
    auto const deadline = std::chrono::steady_clock::now() + 3s;
    while (!std::ranges::any_of(logs.texts(), [](std::string const& t) {
        return t.starts_with("TTS: CreateFromStream failed: ");
    }) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::ranges::any_of(
        logs.texts(), [](std::string const& t) { return t.starts_with("TTS: CreateFromStream failed: "); }));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[tts] lang=en target=en preferred=None chosen=Some(\"gmw/en-US\")"));
}

} // namespace
} // namespace korivane
