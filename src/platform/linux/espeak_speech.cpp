#include "platform/linux/espeak_speech.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <espeak-ng/speak_lib.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::tts::imp" };

// A call that has waited this long for the engine gives up: a synthesis stuck inside espeak-ng must
// not block every later one forever.
constexpr std::chrono::seconds ENGINE_WAIT { 10 };

// espeak-ng's engine is global to the process; this guards every call into it.
std::timed_mutex& engine_mutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

// The buffer the synthesis callback fills; synchronous synthesis calls back on the calling thread.
thread_local std::vector<std::int16_t>* t_samples = nullptr;

int collect_samples(short* wav, int count, espeak_EVENT*)
{
    if (wav && count > 0 && t_samples)
        t_samples->insert(t_samples->end(), wav, wav + count);
    return 0;
}

// The language tag of a voice. espeak-ng's default Mandarin voice reads Latin letters and tone
// numbers as English, so the Pinyin-reading voice is the one that stands for Chinese.
std::string voice_language(char const* languages)
{
    // A list of entries, each a priority byte and a name, ended by a zero byte.
    if (!languages || languages[0] == 0)
        return {};
    std::string first(languages + 1);
    if (first == "cmn-latn-pinyin")
        return "zh-CN";
    return first;
}

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(int sample_rate) : m_sample_rate(sample_rate) {}

    Result<std::vector<PlatformVoice>> voices() override
    {
        std::unique_lock lock(engine_mutex(), ENGINE_WAIT);
        if (!lock)
            return fail("the speech engine is busy");
        espeak_VOICE const** list = espeak_ListVoices(nullptr);
        if (!list)
            return fail("espeak-ng lists no voices");
        std::vector<PlatformVoice> out;
        for (; *list; ++list) {
            auto const& voice = **list;
            out.push_back(PlatformVoice {
                .id = voice.identifier ? voice.identifier : "",
                .display_name = voice.name ? voice.name : "",
                .language = voice_language(voice.languages),
                .gender = voice.gender == 1 || voice.gender == 2 ? voice.gender : std::uint8_t { 0 },
            });
        }
        return out;
    }

    Result<void> set_voice(std::string const& id) override
    {
        std::unique_lock lock(engine_mutex(), ENGINE_WAIT);
        if (!lock)
            return fail("the speech engine is busy");
        if (espeak_SetVoiceByName(id.c_str()) != EE_OK)
            return fail("espeak-ng has no voice {}", id);
        return {};
    }

    Result<SpeechAudio> synthesize_text(std::string const& text) override { return synthesize(text, 0); }
    Result<SpeechAudio> synthesize_ssml(std::string const& ssml) override
    {
        return synthesize(ssml, espeakSSML);
    }

private:
    Result<SpeechAudio> synthesize(std::string const& text, unsigned flags)
    {
        std::unique_lock lock(engine_mutex(), ENGINE_WAIT);
        if (!lock)
            return fail("the speech engine is busy");
        SpeechAudio audio;
        audio.sample_rate = m_sample_rate;
        t_samples = &audio.samples;
        espeak_ERROR const result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                                 espeakCHARS_UTF8 | flags, nullptr, nullptr);
        t_samples = nullptr;
        if (result != EE_OK)
            return fail("espeak-ng could not synthesise (error {})", static_cast<int>(result));
        if (audio.samples.empty())
            return fail("espeak-ng produced no audio");
        return audio;
    }

    int m_sample_rate;
};

// Plays on its own thread so that the speech thread never waits for audio; writes in short pieces
// so that a new utterance or a pause cuts the old one within one piece.
class PulsePlayer final : public SpeechPlayer {
public:
    PulsePlayer() : m_thread([this] { run(); }) {}

    ~PulsePlayer() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            ++m_generation;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Result<void> play(SpeechAudio audio) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending = std::move(audio);
            ++m_generation;
        }
        m_changed.notify_all();
        return {};
    }

    void pause() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.reset();
            ++m_generation;
        }
        m_changed.notify_all();
    }

private:
    struct SimpleCloser {
        void operator()(pa_simple* stream) const { pa_simple_free(stream); }
    };
    using Stream = std::unique_ptr<pa_simple, SimpleCloser>;

    bool superseded(std::uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        return m_generation != generation;
    }

    Result<Stream> open(int sample_rate)
    {
        pa_sample_spec const spec { PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sample_rate), 1 };
        // A short target buffer, so that what is cut off stops soon after.
        std::uint32_t const tenth_second = static_cast<std::uint32_t>(sample_rate / 10 * 2);
        pa_buffer_attr const attributes { static_cast<std::uint32_t>(-1), tenth_second,
                                          static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                          static_cast<std::uint32_t>(-1) };
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Korivane", PA_STREAM_PLAYBACK, nullptr, "guidance", &spec,
                                          nullptr, &attributes, &error);
        if (!stream)
            return fail("{}", pa_strerror(error));
        return Stream(stream);
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "tts-player");
        Stream stream;
        int stream_rate = 0;
        while (true) {
            SpeechAudio audio;
            std::uint64_t generation = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || m_pending; });
                if (m_stopping)
                    return;
                audio = std::move(*m_pending);
                m_pending.reset();
                generation = m_generation;
            }
            int error = 0;
            if (stream)
                pa_simple_flush(stream.get(), &error);
            if (!stream || stream_rate != audio.sample_rate) {
                stream.reset();
                auto opened = open(audio.sample_rate);
                if (!opened) {
                    LOG.warn("TTS: CreateFromStream failed: {}", opened.error().render());
                    continue;
                }
                stream = std::move(*opened);
                stream_rate = audio.sample_rate;
            }
            std::size_t const piece = static_cast<std::size_t>(audio.sample_rate / 20);
            for (std::size_t at = 0; at < audio.samples.size(); at += piece) {
                if (superseded(generation)) {
                    pa_simple_flush(stream.get(), &error);
                    break;
                }
                std::size_t const count = std::min(piece, audio.samples.size() - at);
                if (pa_simple_write(stream.get(), audio.samples.data() + at, count * sizeof(std::int16_t),
                                    &error) < 0) {
                    LOG.warn("TTS: playback failed: {}", pa_strerror(error));
                    // A broken connection is opened afresh for the next utterance.
                    stream.reset();
                    break;
                }
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<SpeechAudio> m_pending;
    std::uint64_t m_generation = 0;
    bool m_stopping = false;
    // Declared last: started once the state above exists.
    std::thread m_thread;
};

} // namespace

Result<std::shared_ptr<SpeechSynthesizer>> EspeakSpeech::create_synthesizer()
{
    static int const sample_rate = [] {
        std::lock_guard lock(engine_mutex());
        int const rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate > 0)
            espeak_SetSynthCallback(collect_samples);
        return rate;
    }();
    if (sample_rate <= 0)
        return fail("espeak-ng could not start (error {})", sample_rate);
    return std::make_shared<EspeakSynthesizer>(sample_rate);
}

Result<std::unique_ptr<SpeechPlayer>> EspeakSpeech::create_player()
{
    try {
        return std::make_unique<PulsePlayer>();
    } catch (std::system_error const& error) {
        return fail("no thread for playback: {}", error.what());
    }
}

} // namespace korivane
