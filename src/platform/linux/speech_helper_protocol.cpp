/*
 * Turns requests and replies into byte strings and back. A message is one kind byte followed by
 * fixed-width numbers and size-prefixed blocks, with nothing between them. The encoders append
 * fields through put, and the decoders take them in the same order through a Reader, so a field
 * added or moved on one side must change on the other. Input that is cut short, has another kind
 * byte or has bytes left over decodes to nothing.
 */
#include "platform/linux/speech_helper_protocol.h"

#include <cstring>

namespace korivane::speech_helper {
namespace {

constexpr char TEXT = 'T';
constexpr char SSML = 'S';
constexpr char AUDIO = 'A';
constexpr char FAILURE = 'E';

// Callers spell out Number, so the width written does not follow the argument's own type.
template<typename Number>
void put(std::string& out, Number value)
{
    char bytes[sizeof(Number)];
    std::memcpy(bytes, &value, sizeof(Number));
    out.append(bytes, sizeof(Number));
}

// Reads front to back; every take fails once the bytes run out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    template<typename Number>
    std::optional<Number> number()
    {
        if (m_rest.size() < sizeof(Number))
            return std::nullopt;
        Number value;
        // Copied rather than read through a cast pointer, because a number may start at an
        // unaligned address: the first one follows the single kind byte.
        std::memcpy(&value, m_rest.data(), sizeof(Number));
        m_rest.remove_prefix(sizeof(Number));
        return value;
    }

    // The view points into the decoder's input, so it must be copied before that buffer goes away.
    std::optional<std::string_view> bytes(std::uint64_t count)
    {
        if (m_rest.size() < count)
            return std::nullopt;
        auto const taken = m_rest.substr(0, count);
        m_rest.remove_prefix(count);
        return taken;
    }

    // When the size reads but its bytes fall short, the size stays consumed; callers give up on
    // the Reader after a failed take.
    std::optional<std::string_view> sized_text()
    {
        auto const size = number<std::uint64_t>();
        return size ? bytes(*size) : std::nullopt;
    }

    bool at_end() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

} // namespace

// An empty voice still writes its size: with the text "hi" the request takes 1 + 8 + 0 + 8 + 2 =
// 19 bytes.
std::string encode_request(Request const& request)
{
    std::string out(1, request.ssml ? SSML : TEXT);
    put<std::uint64_t>(out, request.voice.size());
    out += request.voice;
    put<std::uint64_t>(out, request.text.size());
    out += request.text;
    return out;
}

std::optional<Request> decode_request(std::string_view bytes)
{
    Reader reader(bytes);
    auto const kind = reader.number<char>();
    if (!kind || (*kind != TEXT && *kind != SSML))
        return std::nullopt;
    auto const voice = reader.sized_text();
    auto const text = voice ? reader.sized_text() : std::nullopt;
    if (!text || !reader.at_end())
        return std::nullopt;
    return Request { .ssml = *kind == SSML, .voice = std::string(*voice), .text = std::string(*text) };
}

Reply audio_reply(int sample_rate, std::vector<std::int16_t> samples)
{
    Reply reply;
    reply.ok = true;
    reply.sample_rate = sample_rate;
    reply.samples = std::move(samples);
    return reply;
}

Reply failed_reply(std::string failure)
{
    Reply reply;
    reply.failure = std::move(failure);
    return reply;
}

// Only the fields of the chosen kind travel: a good reply drops its failure text, a failed one its
// rate and samples.
std::string encode_reply(Reply const& reply)
{
    std::string out(1, reply.ok ? AUDIO : FAILURE);
    if (reply.ok) {
        put<std::int32_t>(out, reply.sample_rate);
        put<std::uint64_t>(out, reply.samples.size());
        out.append(reinterpret_cast<char const*>(reply.samples.data()),
                   reply.samples.size() * sizeof(std::int16_t));
    } else {
        put<std::uint64_t>(out, reply.failure.size());
        out += reply.failure;
    }
    return out;
}

std::optional<Reply> decode_reply(std::string_view bytes)
{
    Reader reader(bytes);
    auto const kind = reader.number<char>();
    // On empty input the kind is absent, equals neither constant and ends as nothing below.
    if (kind == FAILURE) {
        auto const failure = reader.sized_text();
        if (!failure || !reader.at_end())
            return std::nullopt;
        return failed_reply(std::string(*failure));
    }
    if (kind != AUDIO)
        return std::nullopt;
    auto const rate = reader.number<std::int32_t>();
    auto const count = rate ? reader.number<std::uint64_t>() : std::nullopt;
    // Bounds the count before it is doubled, so the multiplication cannot wrap: a 20-byte message
    // passes at most 10 here. The take below then checks the exact length, before the samples are
    // allocated.
    if (!count || *count > bytes.size() / sizeof(std::int16_t))
        return std::nullopt;
    auto const data = reader.bytes(*count * sizeof(std::int16_t));
    if (!data || !reader.at_end())
        return std::nullopt;
    // A reply of no samples is an empty utterance; its empty vector has no buffer to copy into.
    std::vector<std::int16_t> samples(*count);
    if (!samples.empty())
        std::memcpy(samples.data(), data->data(), data->size());
    return audio_reply(*rate, std::move(samples));
}

} // namespace korivane::speech_helper
