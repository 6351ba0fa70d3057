#include "platform/linux/espeak_speech.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <espeak-ng/speak_lib.h>
#include <poll.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/speech_helper_protocol.h"
#include "util/file_io.h"
#include "util/log.h"

extern char** environ;

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::tts::imp" };

// A call that has waited this long for the engine gives up rather than wait forever.
constexpr std::chrono::seconds ENGINE_WAIT { 10 };

// espeak-ng's engine is global to the process; this guards every call into it. The program's engine
// only lists and checks voices: synthesis runs in helper processes.
std::timed_mutex& engine_mutex()
{
    static std::timed_mutex mutex;
    return mutex;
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

// One running helper with the program's end of its socket. Killed and reaped when it goes out of
// scope, whatever it is doing: a helper that has answered has exited already, one that has not is
// not waited for.
class HelperProcess {
public:
    static Result<HelperProcess> spawn(std::filesystem::path const& program)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return fail("no socket for the speech helper: {}", os_error_text(errno));
        UniqueFd ours(ends[0]);
        UniqueFd theirs(ends[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
        // Nothing else of ours stays open in the helper, whatever a library opened without
        // close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // Whatever the program does with these, the helper dies of a reader that went away and of
        // its own alarm.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGALRM);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::string const path = program.string();
        char* const argv[] = { const_cast<char*>(path.c_str()), nullptr };
        pid_t pid = -1;
        int const spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            return fail("could not start the speech helper {}: {}", path, os_error_text(spawned));
        return HelperProcess(pid, std::move(ours));
    }

    HelperProcess(HelperProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_socket(std::move(other.m_socket))
    {}
    HelperProcess& operator=(HelperProcess&&) = delete;

    ~HelperProcess()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t pid() const { return m_pid; }
    int socket() const { return m_socket.get(); }

private:
    HelperProcess(pid_t pid, UniqueFd socket) : m_pid(pid), m_socket(std::move(socket)) {}

    pid_t m_pid;
    UniqueFd m_socket;
};

// Waits until `fd` is ready for `events` or the deadline passes; false at the deadline.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        auto const left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry { fd, events, 0 };
        int const ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 60'000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the read or write that follows reports it
    }
}

// Synthesises in a helper process per utterance (see speech_helper_main.cpp), so that a synthesis
// stuck inside espeak-ng is killed at its limit or when it is cancelled, and the next one starts
// afresh. The voices are listed by the program's own engine, which never synthesises.
class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSynthesizer(std::filesystem::path helper, std::chrono::milliseconds limit)
        : m_helper(std::move(helper)), m_limit(limit)
    {
        start_spare_helper();
    }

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
        {
            std::unique_lock lock(engine_mutex(), ENGINE_WAIT);
            if (!lock)
                return fail("the speech engine is busy");
            // Checked here so that an unknown voice fails at once rather than at the next utterance.
            if (espeak_SetVoiceByName(id.c_str()) != EE_OK)
                return fail("espeak-ng has no voice {}", id);
        }
        std::lock_guard lock(m_mutex);
        m_voice = id;
        return {};
    }

    Result<SpeechAudio> synthesize_text(std::string const& text) override { return synthesize(text, false); }
    Result<SpeechAudio> synthesize_ssml(std::string const& ssml) override { return synthesize(ssml, true); }

    void cancel() override
    {
        std::lock_guard lock(m_mutex);
        ++m_cancels;
        for (auto& [pid, cancelled] : m_running) {
            cancelled = true;
            ::kill(pid, SIGKILL);
        }
    }

private:
    Result<SpeechAudio> synthesize(std::string const& text, bool ssml)
    {
        auto const deadline = std::chrono::steady_clock::now() + m_limit;
        speech_helper::Request request { .ssml = ssml, .voice = {}, .text = text };
        std::uint64_t cancels_before = 0;
        {
            std::lock_guard lock(m_mutex);
            request.voice = m_voice;
            cancels_before = m_cancels;
        }
        auto helper = take_started_helper();
        if (!helper)
            return std::unexpected(helper.error());
        // Listed while it runs, so that cancel() can kill it; taken off before it is reaped, so that
        // its process id is never killed after it could have been given to another process.
        Running running(*this, helper->pid(), cancels_before);
        auto answer = converse(*helper, speech_helper::encode_request(request), deadline);
        bool const cancelled = running.finish();
        start_spare_helper();
        if (cancelled)
            return fail("the synthesis was cancelled");
        if (!answer)
            return std::unexpected(answer.error());
        auto reply = speech_helper::decode_reply(*answer);
        if (!reply)
            return fail("the speech helper ended without an answer");
        if (!reply->ok)
            return fail("{}", reply->failure);
        return SpeechAudio { std::move(reply->samples), reply->sample_rate };
    }

    // The helper started ahead when there is one, else a new one.
    Result<HelperProcess> take_started_helper()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_spare) {
                auto spare = std::move(*m_spare);
                m_spare.reset();
                return spare;
            }
        }
        return HelperProcess::spawn(m_helper);
    }

    // Starting a helper (loading espeak-ng and its voice data) takes about a tenth of a second;
    // one started ahead does that while nothing is said.
    void start_spare_helper()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_spare)
                return;
        }
        auto helper = HelperProcess::spawn(m_helper);
        if (!helper)
            return;
        std::lock_guard lock(m_mutex);
        if (!m_spare)
            m_spare.emplace(std::move(*helper));
    }

    // The whole reply: what the helper wrote until it closed its side.
    static Result<std::string> converse(HelperProcess const& helper, std::string_view request,
                                        std::chrono::steady_clock::time_point deadline)
    {
        int const fd = helper.socket();
        while (!request.empty()) {
            if (!wait_ready(fd, POLLOUT, deadline))
                return fail("the speech helper did not take the text in time");
            auto const sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (sent < 0)
                return fail("the speech helper ended without an answer");
            request.remove_prefix(static_cast<std::size_t>(sent));
        }
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buffer[65536];
        while (true) {
            if (!wait_ready(fd, POLLIN, deadline))
                return fail("the speech helper did not answer in time");
            auto const got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return reply;
            if (reply.size() + static_cast<std::size_t>(got) > MAX_REPLY_BYTES)
                return fail("the speech helper answered too much");
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // A helper in the running list for as long as it lives.
    class Running {
    public:
        Running(EspeakSynthesizer& owner, pid_t pid, std::uint64_t cancels_before)
            : m_owner(owner), m_pid(pid)
        {
            std::lock_guard lock(m_owner.m_mutex);
            // A cancel that came while the helper was starting counts for it too.
            bool const cancelled = m_owner.m_cancels != cancels_before;
            m_owner.m_running.emplace(pid, cancelled);
            if (cancelled)
                ::kill(pid, SIGKILL);
        }
        Running(Running const&) = delete;
        Running& operator=(Running const&) = delete;
        ~Running() { finish(); }

        // Takes the helper off the list; whether it was cancelled.
        bool finish()
        {
            std::lock_guard lock(m_owner.m_mutex);
            auto const found = m_owner.m_running.find(m_pid);
            if (found == m_owner.m_running.end())
                return m_cancelled;
            m_cancelled = found->second;
            m_owner.m_running.erase(found);
            return m_cancelled;
        }

    private:
        EspeakSynthesizer& m_owner;
        pid_t m_pid;
        bool m_cancelled = false;
    };

    // Minutes of speech; a helper that sends more is not believed.
    static constexpr std::size_t MAX_REPLY_BYTES = 64u << 20;

    std::filesystem::path m_helper;
    std::chrono::milliseconds m_limit;
    // Guards the fields below; taken after the engine mutex where both are held, never the other way.
    std::mutex m_mutex;
    std::string m_voice;
    std::uint64_t m_cancels = 0;
    // The helpers of the syntheses under way, and whether each has been cancelled.
    std::map<pid_t, bool> m_running;
    // A helper started ahead for the next synthesis; killed with the synthesiser.
    std::optional<HelperProcess> m_spare;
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
        pa_sample_spec const format { PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sample_rate), 1 };
        // A short target buffer, so that what is cut off stops soon after.
        std::uint32_t const tenth_second = static_cast<std::uint32_t>(sample_rate / 10 * 2);
        pa_buffer_attr const attributes { static_cast<std::uint32_t>(-1), tenth_second,
                                          static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                          static_cast<std::uint32_t>(-1) };
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Korivane", PA_STREAM_PLAYBACK, nullptr, "guidance",
                                          &format, nullptr, &attributes, &error);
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

std::filesystem::path default_speech_helper()
{
    std::error_code error;
    auto const program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : program.parent_path()) / "korivane-speech";
}

EspeakSpeech::EspeakSpeech(std::filesystem::path helper, std::chrono::milliseconds synthesis_limit)
    : m_helper(std::move(helper)), m_synthesis_limit(synthesis_limit)
{}

Result<std::shared_ptr<SpeechSynthesizer>> EspeakSpeech::create_synthesizer()
{
    // The program's own engine lists and checks voices; the helpers synthesise.
    static int const sample_rate = [] {
        std::lock_guard lock(engine_mutex());
        return espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    }();
    if (sample_rate <= 0)
        return fail("espeak-ng could not start (error {})", sample_rate);
    return std::make_shared<EspeakSynthesizer>(m_helper, m_synthesis_limit);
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
