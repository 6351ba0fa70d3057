// korivane-speech: makes one synthesis with espeak-ng and exits. The program runs it for every
// utterance, so that a synthesis stuck inside espeak-ng can be killed without taking the program's
// speech with it. Starts espeak-ng, reads a request on standard input up to its end, writes the
// reply on standard output.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include "platform/linux/speech_helper_protocol.h"

namespace {

constexpr unsigned SELF_LIMIT_SECONDS = 300;

using korivane::speech_helper::failed_reply;
using korivane::speech_helper::Reply;
using korivane::speech_helper::Request;

int collect_samples(short* wav, int count, espeak_EVENT* events)
{
    // Every event of a synthesis carries the user data the synthesis was started with.
    auto* samples = events ? static_cast<std::vector<std::int16_t>*>(events->user_data) : nullptr;
    if (wav && count > 0 && samples)
        samples->insert(samples->end(), wav, wav + count);
    return 0;
}

Reply synthesize(int rate, Request const& request)
{
    if (rate <= 0)
        return failed_reply("espeak-ng could not start (error " + std::to_string(rate) + ")");
    espeak_SetSynthCallback(collect_samples);
    if (!request.voice.empty() && espeak_SetVoiceByName(request.voice.c_str()) != EE_OK)
        return failed_reply("espeak-ng has no voice " + request.voice);
    std::vector<std::int16_t> samples;
    unsigned const flags = espeakCHARS_UTF8 | (request.ssml ? espeakSSML : 0u);
    espeak_ERROR const result = espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER,
                                             0, flags, nullptr, &samples);
    if (result != EE_OK)
        return failed_reply("espeak-ng could not synthesise (error " +
                            std::to_string(static_cast<int>(result)) + ")");
    if (samples.empty())
        return failed_reply("espeak-ng produced no audio");
    return korivane::speech_helper::audio_reply(rate, std::move(samples));
}

std::string read_to_end(int fd)
{
    std::string bytes;
    char buffer[16384];
    while (true) {
        auto const got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int main()
{
    // Unlike the program, nothing here is marked close-on-exec at the start: the program starts this
    // helper with its socket and the standard streams alone (closefrom), and it starts no process.
    // The reply keeps a descriptor of its own; whatever a library prints goes to standard error
    // instead, where it cannot spoil the reply.
    int const reply_fd = ::dup(STDOUT_FILENO);
    if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;
    // Started before the request is read: the program keeps one helper started ahead, so that the
    // loading is done by the time there is something to say.
    int const rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    auto const request = korivane::speech_helper::decode_request(read_to_end(STDIN_FILENO));
    // The program kills a synthesis that takes too long; this ends one whose program has gone
    // meanwhile. (A helper waiting for its request ends when the program's side closes.)
    ::alarm(SELF_LIMIT_SECONDS);
    Reply const reply =
        request ? synthesize(rate, *request) : failed_reply("the speech request is unreadable");
    return write_all(reply_fd, korivane::speech_helper::encode_reply(reply)) ? 0 : 1;
}
