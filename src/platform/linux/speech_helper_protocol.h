#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the program and its speech helper (korivane-speech) say to each other. One helper makes one
// synthesis: the program writes a request and closes its side for writing, the helper answers once
// and exits. Both ends are built from one tree and run on one machine, so numbers travel in the
// machine's own byte order. Standard library only: the helper links nothing else but espeak-ng.
namespace korivane::speech_helper {

struct Request {
    bool ssml = false;
    // espeak-ng's voice name; empty: its default voice.
    std::string voice;
    std::string text;
};

std::string encode_request(Request const& request);
// Nothing when the bytes are not a whole request.
std::optional<Request> decode_request(std::string_view bytes);

// The audio, or why there is none.
struct Reply {
    bool ok = false;
    int sample_rate = 0;
    std::vector<std::int16_t> samples;
    std::string failure;
};

Reply audio_reply(int sample_rate, std::vector<std::int16_t> samples);
Reply failed_reply(std::string failure);

std::string encode_reply(Reply const& reply);
// Nothing when the bytes are not a whole reply: a helper that died part-way through writing.
std::optional<Reply> decode_reply(std::string_view bytes);

} // namespace korivane::speech_helper
