/*
 * Encodes requests and replies of the speech helper's protocol and decodes them again, without
 * starting a helper. Whole messages must come back unchanged, including failures and empty audio,
 * while messages that are cut short, too long or of the wrong kind must be refused.
 */
#include <gtest/gtest.h>

#include "platform/linux/speech_helper_protocol.h"

namespace korivane::speech_helper {
namespace {

TEST(SpeechHelperProtocol, RequestsAndRepliesComeBackWhole)
{
    // The explicit length of 18 keeps the zero byte and what follows it; built from the bare
    // literal, the string would end after "<speak>a".
    Request const request { .ssml = true,
                            .voice = "gmw/en-US",
                            .text = std::string("<speak>a\0b</speak>", 18) };
    auto const decoded = decode_request(encode_request(request));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->ssml);
    EXPECT_EQ(decoded->voice, request.voice);
    EXPECT_EQ(decoded->text, request.text);

    // Holds both ends of the 16-bit range, where a lost sign or byte would show.
    Reply const audio = audio_reply(22050, { 0, -32768, 32767, 5 });
    auto const got = decode_reply(encode_reply(audio));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->sample_rate, 22050);
    EXPECT_EQ(got->samples, audio.samples);

    // A reported failure is a valid message: decoding succeeds and ok is false.
    auto const failed = decode_reply(encode_reply(failed_reply("espeak-ng has no voice x")));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->failure, "espeak-ng has no voice x");
}

TEST(SpeechHelperProtocol, AReplyWithoutSamplesIsAnEmptyUtterance)
{
    auto const encoded = encode_reply(audio_reply(22050, {}));
    // Kind, rate and a count of zero, with nothing after it.
    EXPECT_EQ(encoded.size(), 1u + 4u + 8u);
    auto const got = decode_reply(encoded);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->sample_rate, 22050);
    EXPECT_TRUE(got->samples.empty());
}

TEST(SpeechHelperProtocol, ACutOrPaddedMessageIsNotTaken)
{
    // A helper killed part-way through its answer leaves a prefix of it.
    auto const reply = encode_reply(audio_reply(16000, { 1, 2, 3 }));
    // Tries each shorter length, from nothing up to one byte short.
    for (std::size_t size = 0; size < reply.size(); ++size)
        EXPECT_FALSE(decode_reply(std::string_view(reply).substr(0, size))) << size;
    EXPECT_FALSE(decode_reply(reply + "x"));

    auto const request = encode_request(Request { .ssml = false, .voice = "v", .text = "Open" });
    for (std::size_t size = 0; size < request.size(); ++size)
        EXPECT_FALSE(decode_request(std::string_view(request).substr(0, size))) << size;
    EXPECT_FALSE(decode_request(request + "x"));
    // The length is right here and just the first byte is wrong, so the kind must be checked too.
    EXPECT_FALSE(decode_request("X" + request.substr(1)));
}

} // namespace
} // namespace korivane::speech_helper
