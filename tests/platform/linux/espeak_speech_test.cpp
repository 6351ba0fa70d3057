/*
 * Runs the speech synthesiser against the real helper program and checks its audio, its choice of
 * voices and its behaviour when the helper hangs, is cancelled or cannot be started. Tests that
 * need a stuck helper put a shell script in its place, which hangs once on request and otherwise
 * hands over to the real one. The speech thread is tested with an unreachable audio server and
 * with a player that records instead of playing. Work done on other threads or in other processes
 * is awaited with time limits, so a failure does not block the run for good.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/espeak_speech.h"
#include "speech/tts_thread.h"
#include "speech/tts_voice.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// Gives each test its own synthesiser on the real helper, whose path is set by the build.
struct EspeakSpeechTest : ::testing::Test {
    EspeakSpeech speech { KORIVANE_SPEECH_HELPER };
    std::shared_ptr<SpeechSynthesizer> synthesizer;

    void SetUp() override
    {
        auto made = speech.create_synthesizer();
        // A fatal failure here makes the framework skip the test body, so the tests can use the
        // synthesiser without checking it.
        ASSERT_TRUE(made) << made.error().render();
        synthesizer = *made;
    }

    std::vector<PlatformVoice> voices()
    {
        auto listed = synthesizer->voices();
        // A fatal assertion can't be used in a function that returns a value. A failure is
        // recorded instead, and the empty list then makes the caller's own lookup fail.
        EXPECT_TRUE(listed) << listed.error().render();
        return listed ? *listed : std::vector<PlatformVoice> {};
    }
};

TEST_F(EspeakSpeechTest, SynthesisesEnglishOfAPlausibleLength)
{
    auto const listed = voices();
    auto const english = std::ranges::find(listed, "gmw/en-US", &PlatformVoice::id);
    // Has to stop the test, since the iterator is read on the next line.
    ASSERT_NE(english, listed.end());
    EXPECT_EQ(english->language, "en-us");
    ASSERT_TRUE(synthesizer->set_voice(english->id));
    auto audio = synthesizer->synthesize_text("Click the File menu, then choose Save As.");
    ASSERT_TRUE(audio) << audio.error().render();
    // About two and a half seconds at the default rate.
    EXPECT_GT(audio->duration(), 1500ms);
    EXPECT_LT(audio->duration(), 5000ms);
    // Length alone would accept silence; a sample beyond 1000, about 3% of full scale, shows that
    // something is heard.
    EXPECT_TRUE(std::ranges::any_of(audio->samples, [](std::int16_t s) { return s > 1000 || s < -1000; }));
}

TEST_F(EspeakSpeechTest, ChineseIsReadByThePinyinVoice)
{
    auto const listed = voices();
    auto const tts = tts_voices_from(listed);
    // Goes through the same voice selection as the application, so the test fails if either the
    // list or the choice changes.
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
    // Voices in the markup are given by display name and not by the id that set_voice takes. The
    // text also holds an escaped ampersand, which the helper must accept as markup.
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
    // Capturing starts before the thread is spawned, so that its early lines are not lost.
    log::CaptureScope logs;
    EspeakSpeech speech { KORIVANE_SPEECH_HELPER };
    auto sender = spawn_tts_thread(speech);
    auto const started = std::chrono::steady_clock::now();
    queue_speech(sender, "Open the menu", "en", "", "en-US");
    // Sent after the speech through the same sender, so an answer within the limit shows that the
    // failed playback does not hold up the thread.
    auto const voices = request_tts_voices(sender);
    EXPECT_FALSE(voices.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The player reports the failed connection on its own thread; give it a bounded moment.
    auto const deadline = std::chrono::steady_clock::now() + 3s;
    // The loop ends on the message or on the deadline, so the same condition is checked once more
    // after it.
    while (!std::ranges::any_of(logs.texts(), [](std::string const& t) {
        return t.starts_with("TTS: CreateFromStream failed: ");
    }) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::ranges::any_of(
        logs.texts(), [](std::string const& t) { return t.starts_with("TTS: CreateFromStream failed: "); }));
    // The empty preference is logged as None, and the language alone leads to the American English
    // voice.
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[tts] lang=en target=en preferred=None chosen=Some(\"gmw/en-US\")"));
}

// The real helper behind a script that, once a test has left the file "hang" in its folder, starts
// the next helper as a process that never answers, and writes down its process id.
struct HangingSynthesis : ::testing::Test {
    // Must be declared before the script path, which is built from it when the members are
    // initialised.
    test::TempDir folder;
    std::filesystem::path script = folder / "speech-helper.sh";

    void SetUp() override
    {
        // The script removes the "hang" file first, so one request stops one helper. The process
        // id is written under another name and then renamed, so a reader finds either no file or a
        // whole number. As exec keeps the process id, the number noted by the shell is also that
        // of the sleep, and killing it ends the hang.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "if [ -e '" << (folder / "hang").string() << "' ]; then\n"
                              << "  rm -f '" << (folder / "hang").string() << "'\n"
                              << "  echo $$ > '" << (folder / "hung.pid").string() << ".part'\n"
                              << "  mv '" << (folder / "hung.pid").string() << ".part' '"
                              << (folder / "hung.pid").string() << "'\n"
                              << "  exec sleep 600\n"
                              << "fi\n"
                              << "exec '" << KORIVANE_SPEECH_HELPER << "'\n";
        // A file made by a stream is not executable, and the helper could not be started from it.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // Call this before the synthesis that should hang; the request lasts until the next helper
    // starts.
    void hang_next() { std::ofstream(folder / "hang") << ""; }

    // The id of the process that hung, once it has started (bounded wait).
    pid_t hung_pid()
    {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t pid = 0;
            // The file is opened anew in each round, and a missing one simply fails the read. If
            // time runs out the result is 0, which callers must rule out before using it, because
            // kill takes 0 as the caller's whole process group.
            if (std::ifstream(folder / "hung.pid") >> pid)
                return pid;
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

    // Whether the process is gone, reaped and all (bounded wait: the one who reaps it may be
    // another thread).
    static bool gone(pid_t pid)
    {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Signal 0 sends nothing and just tests whether the process exists. A killed process
            // that has not been reaped still counts as existing, so ESRCH also proves the reaping.
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(HangingSynthesis, IsKilledAtItsLimitAndTheNextOneIsSpoken)
{
    // A short limit keeps the test quick, and the 5 s allowed below are far less than the 600 s
    // sleep.
    EspeakSpeech speech(script, 1500ms);
    hang_next();
    auto synthesizer = speech.create_synthesizer();
    ASSERT_TRUE(synthesizer) << synthesizer.error().render();
    auto const started = std::chrono::steady_clock::now();
    auto const stuck = (*synthesizer)->synthesize_text("Open the menu");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().render(), "the speech helper did not answer in time");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    pid_t const pid = hung_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone(pid));

    // The hung script has already removed its request, so the same synthesiser now reaches the
    // real helper.
    auto const next = (*synthesizer)->synthesize_text("Open the menu");
    ASSERT_TRUE(next) << next.error().render();
    EXPECT_GT(next->duration(), 300ms);
}

TEST_F(HangingSynthesis, IsKilledWhenCancelledFromAnotherThread)
{
    EspeakSpeech speech(script);
    hang_next();
    auto synthesizer = speech.create_synthesizer();
    ASSERT_TRUE(synthesizer) << synthesizer.error().render();
    // The call blocks until the helper ends, so it runs on its own thread. Waiting for the process
    // id then makes sure that the cancel meets a synthesis under way.
    auto stuck = std::async(std::launch::async, [&] { return (*synthesizer)->synthesize_text("Save it"); });
    pid_t const pid = hung_pid();
    ASSERT_GT(pid, 0);
    (*synthesizer)->cancel();
    // Checked before get(), which would wait without a limit.
    ASSERT_EQ(stuck.wait_for(5s), std::future_status::ready);
    auto const result = stuck.get();
    ASSERT_FALSE(result);
    // The wording tells a cancel apart from a helper that ran out of time.
    EXPECT_EQ(result.error().render(), "the synthesis was cancelled");
    EXPECT_TRUE(gone(pid));
    // A cancel counts only for what was under way.
    auto const next = (*synthesizer)->synthesize_text("Save it");
    ASSERT_TRUE(next) << next.error().render();
}

TEST(SpeechHelper, AMissingHelperFailsTheSynthesisNotTheProgram)
{
    // Creating the synthesiser succeeds even with this path, as the helper is first started by a
    // synthesis; the error has to appear there.
    EspeakSpeech speech("/nonexistent/korivane-speech");
    auto synthesizer = speech.create_synthesizer();
    ASSERT_TRUE(synthesizer) << synthesizer.error().render();
    auto const audio = (*synthesizer)->synthesize_text("Open the menu");
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().render(),
              "could not start the speech helper /nonexistent/korivane-speech: No such file or directory");
}

// The real synthesiser with a player that only records what it is given.
class RecordingSpeech final : public Speech {
public:
    // Keeps a reference, so the real speech object must outlive this one.
    explicit RecordingSpeech(EspeakSpeech& real) : m_real(real) {}

    Result<std::shared_ptr<SpeechSynthesizer>> create_synthesizer() override
    {
        return m_real.create_synthesizer();
    }
    Result<std::unique_ptr<SpeechPlayer>> create_player() override
    {
        // Each player gets the same record, which lets the test read what was played without
        // holding the player itself.
        return std::make_unique<Player>(m_played);
    }

    // The lengths of what was played, once `count` utterances have been (bounded wait).
    std::vector<std::size_t> wait_for_plays(std::size_t count)
    {
        // The condition is tested under the lock, so a play that came before the call counts too.
        // After 10 s the list is returned as it is, perhaps too short, and callers check its size.
        std::unique_lock lock(m_played->mutex);
        m_played->changed.wait_for(lock, 10s, [&] { return m_played->sizes.size() >= count; });
        return m_played->sizes;
    }

private:
    // Written by the speech thread and read by the test, so the list is touched with the mutex
    // held. Shared ownership keeps it alive as long as a player uses it.
    struct Played {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::size_t> sizes;
    };
    class Player final : public SpeechPlayer {
    public:
        explicit Player(std::shared_ptr<Played> played) : m_played(std::move(played)) {}
        Result<void> play(SpeechAudio audio) override
        {
            std::lock_guard lock(m_played->mutex);
            m_played->sizes.push_back(audio.samples.size());
            m_played->changed.notify_all();
            return {};
        }
        // Nothing is left to stop, since play returns at once.
        void pause() override {}

    private:
        std::shared_ptr<Played> m_played;
    };

    EspeakSpeech& m_real;
    std::shared_ptr<Played> m_played = std::make_shared<Played>();
};

TEST_F(HangingSynthesis, TheSpeechThreadGivesUpOnItAndSpeaksTheNextInstruction)
{
    log::CaptureScope logs;
    EspeakSpeech real(script);
    RecordingSpeech speech(real);
    hang_next();
    // With a factor of 0 the wait does not grow with the text, which makes the limit exactly the
    // 2000 ms named in the warning below.
    auto sender =
        spawn_tts_thread(speech, TtsOptions { .min_synthesis_wait = 2s, .synthesis_wait_factor = 0 });
    queue_speech(sender, "Open the menu", "en", "", "en-US");
    queue_speech(sender, "Then choose Save As", "en", "", "en-US");
    // The first utterance hangs and yields no audio, so the one recorded play must be the second.
    auto const played = speech.wait_for_plays(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_GT(played[0], 0u);
    EXPECT_TRUE(logs.contains(log::Level::warn, "TTS: synthesis did not finish within 2000 ms — skipped"));
    pid_t const pid = hung_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone(pid));
}

} // namespace
} // namespace korivane
