/*
 * Runs the real speech thread against a fake engine that records each call as a line of text.
 * Tests queue commands through the sender and then ask for the voice list: that request waits its
 * turn in the same queue, so its answer means the earlier commands are done. Only then are the
 * recorded calls and the captured log compared. The fake's state is shared between both threads,
 * and its mutex guards the call list.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_speech.h"
#include "speech/tts_thread.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

PlatformVoice voice(std::string id, std::string locale, std::uint8_t gender = 0)
{
    return PlatformVoice { id, "Voice " + id, std::move(locale), gender };
}

// `state` refers into `speech`, so `speech` must stay declared before it.
struct TtsThread : ::testing::Test {
    FakeSpeech speech;
    FakeSpeechState& state = *speech.state;
    log::CaptureScope logs;

    void SetUp() override
    {
        // Filled before a test starts the thread, because the list is read as the thread starts.
        // The order counts: a test expects "cn" at index 1.
        state.voices = { voice("us", "en-US", 1), voice("cn", "zh-CN", 2), voice("ja", "ja-JP") };
    }

    void TearDown() override
    {
        // Lets a synthesis held by a test end, so the thread can finish.
        std::lock_guard lock(state.mutex);
        // Changed under the lock and then announced, so that a waiting synthesis cannot miss it.
        state.hang_on.clear();
        state.changed.notify_all();
    }

    std::vector<std::string> calls()
    {
        // Hands out a copy, since the thread may add calls while the test compares.
        std::lock_guard lock(state.mutex);
        return state.calls;
    }

    // Waits (bounded) until the thread has made a call that starts with `prefix`.
    bool wait_for_call(std::string const& prefix)
    {
        // The condition is checked before the first wait, so a call made earlier still counts. The
        // lock is released while waiting; otherwise the thread could not record anything.
        std::unique_lock lock(state.mutex);
        return state.changed.wait_for(lock, 5s, [&] {
            return std::ranges::any_of(state.calls,
                                       [&](std::string const& call) { return call.starts_with(prefix); });
        });
    }
};

TEST_F(TtsThread, HandlesCommandsInArrivalOrder)
{
    auto sender = spawn_tts_thread(speech);
    queue_speech(sender, "");
    queue_speech(sender, "Open the menu", "en");
    sender.send(TtsSetVoice { "cn" });
    queue_speech(sender, "打开菜单");
    auto const listed = request_tts_voices(sender);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].id, "cn");
    // The first "voices" comes from the start of the thread, the last from the request above, and
    // choosing "cn" needs no new list. The number after "play" is the length in bytes: "Open the
    // menu" has 13, and four Chinese characters of 3 bytes each make 12.
    EXPECT_EQ(calls(),
              (std::vector<std::string> { "voices", "pause", "set_voice us", "text Open the menu", "play 13",
                                          "set_voice cn", "text 打开菜单", "play 12", "voices" }));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[tts] lang=en target=en preferred=None chosen=Some(\"us\")"));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[tts] lang= target=zh preferred=Some(\"cn\") chosen=Some(\"cn\")"));
    // An empty text only pauses, and logs nothing.
    EXPECT_EQ(logs.lines().size(), 2u);
}

TEST_F(TtsThread, MixedTextIsSpokenThroughSsmlWithAVoicePerRun)
{
    auto sender = spawn_tts_thread(speech);
    queue_speech(sender, "打开 File & \"Edit\" 菜单", "zh-CN", "", "en-US");
    request_tts_voices(sender);
    // Index 2 follows the initial "voices" and the setting of the voice. The signs and quotes
    // around "Edit" are neutral, so they stay in the English run.
    EXPECT_EQ(calls()[2],
              "ssml <speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
              "xml:lang=\"zh-CN\"><voice name=\"Voice cn\">打开 </voice><voice name=\"Voice us\">File "
              "&amp; &quot;Edit&quot; </voice><voice name=\"Voice cn\">菜单</voice></speak>");
    EXPECT_TRUE(
        logs.contains(log::Level::info,
                      "[tts] mixed-script: 3 segment(s), voices [\"Voice cn\", \"Voice us\", \"Voice cn\"]"));
}

TEST_F(TtsThread, FailedSsmlFallsBackToPlainTextAndFailuresAreLogged)
{
    state.fail_ssml = "bad document";
    state.fail_play = "Connection refused";
    auto sender = spawn_tts_thread(speech);
    queue_speech(sender, "打开 File", "zh");
    request_tts_voices(sender);
    auto const made = calls();
    // Index 2 is the failed SSML attempt; the plain text that follows is the whole text in a
    // single voice.
    EXPECT_EQ(made[3], "text 打开 File");
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: SSML synthesize failed (bad document) — plain text"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: CreateFromStream failed: Connection refused"));

    // Set only after the list request was answered, so the first speech, whose plain text has to
    // succeed, is already over.
    state.fail_text = "engine broken";
    queue_speech(sender, "Open", "en");
    request_tts_voices(sender);
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: synthesize failed: engine broken"));
}

TEST_F(TtsThread, NoVoiceForTheLanguageDropsTheRequest)
{
    auto sender = spawn_tts_thread(speech);
    queue_speech(sender, "Bonjour", "fr");
    queue_speech(sender, "Hello", "-x");
    request_tts_voices(sender);
    // A dropped request does not even pause: both entries are lists, one from the start and one
    // from the final request.
    EXPECT_EQ(calls(), (std::vector<std::string> { "voices", "voices" }));
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: no installed voice for language 'fr' — caption only"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: no installed voice for language '' — caption only"));
}

TEST_F(TtsThread, MissingPreferredVoiceIsLookedForAgainOnEveryRequest)
{
    state.unknown_voice_ids = { "us" };
    auto sender = spawn_tts_thread(speech);
    sender.send(TtsSetVoice { "gone" });
    queue_speech(sender, "One", "en");
    queue_speech(sender, "Two", "en");
    request_tts_voices(sender);
    // "gone" is not in the list, so each request lists the voices again in case it has since been
    // installed. Setting "us" fails too, yet the text is still spoken.
    EXPECT_EQ(calls(),
              (std::vector<std::string> { "voices", "voices", "set_voice us", "text One", "play 3", "voices",
                                          "set_voice us", "text Two", "play 3", "voices" }));
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[tts] lang=en target=en preferred=Some(\"gone\") chosen=Some(\"us\")"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: voice id not found: us"));
}

TEST_F(TtsThread, ASynthesisThatNeverFinishesDoesNotSilenceLaterRequests)
{
    state.hang_on = "Stuck";
    // With a factor of 0 the wait does not grow with the text and stays at 100 ms.
    auto sender =
        spawn_tts_thread(speech, TtsOptions { .min_synthesis_wait = 100ms, .synthesis_wait_factor = 0 });
    queue_speech(sender, "Stuck", "en");
    queue_speech(sender, "Next", "en");
    ASSERT_TRUE(wait_for_call("play"));
    auto const made = calls();
    // The copy leaves out the initial "voices". "Stuck" is cancelled and never played, and "play
    // 4" belongs to "Next", which uses the voice already set.
    EXPECT_EQ(std::vector<std::string>(made.begin() + 1, made.end()),
              (std::vector<std::string> { "set_voice us", "text Stuck", "cancel", "text Next", "play 4" }));
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: synthesis did not finish within 100 ms — skipped"));
}

TEST_F(TtsThread, VoiceListGivesUpAfterItsWaitWhileTheThreadIsBusy)
{
    state.hang_on = "Stuck";
    auto sender =
        spawn_tts_thread(speech, TtsOptions { .min_synthesis_wait = 10s, .synthesis_wait_factor = 0 });
    queue_speech(sender, "Stuck", "en");
    // The thread must be inside the synthesis before the list is asked for; otherwise it might
    // still answer in time. Its own wait of 10 s is far longer than the 100 ms given to the list.
    ASSERT_TRUE(wait_for_call("text Stuck"));
    EXPECT_TRUE(request_tts_voices(sender, 100ms).empty());
}

TEST_F(TtsThread, AThreadThatCouldNotStartDropsEverything)
{
    state.fail_create_synthesizer = "no engine";
    auto sender = spawn_tts_thread(speech);
    // Checked without waiting, so a failed start must be logged before spawn_tts_thread returns.
    EXPECT_TRUE(logs.contains(log::Level::error, "TTS: SpeechSynthesizer::new failed: no engine"));
    auto const started = std::chrono::steady_clock::now();
    EXPECT_TRUE(request_tts_voices(sender).empty());
    // The request must fail at once instead of using up its waiting time, as nobody is left to
    // answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(sender.send(TtsSetVoice { "x" }));

    // Uses a fake of its own, because the fixture's engine already fails one step earlier.
    FakeSpeech no_player;
    no_player.state->fail_create_player = "no audio";
    spawn_tts_thread(no_player);
    EXPECT_TRUE(logs.contains(log::Level::error, "TTS: MediaPlayer::new failed: no audio"));
}

} // namespace
} // namespace korivane
