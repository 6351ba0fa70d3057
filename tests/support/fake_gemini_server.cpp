/*
 * Builds the JSON of streamed Gemini replies from the inside out: parts and usage go into an
 * event, events are framed as server-sent events, and the framed text becomes a scripted response.
 * A reply is cut either at event borders or into small reads that ignore them. The server class
 * then lets a test look at the requests it received.
 */
#include "support/fake_gemini_server.h"

#include <array>

namespace korivane::test {

std::string gemini_sse_event(nlohmann::json const& data)
{
    // dump() without an indent gives one line and escapes line breaks inside strings, so a single
    // data line holds the whole event and the blank line ends it.
    return "data: " + data.dump() + "\r\n\r\n";
}

nlohmann::json gemini_parts_event(nlohmann::json parts, std::optional<nlohmann::json> usage)
{
    // The explicit array() keeps the single candidate a list of one object, instead of leaving its
    // shape to nlohmann's guess from the braces.
    nlohmann::json event {
        { "candidates",
          nlohmann::json::array({ { { "content", { { "parts", std::move(parts) }, { "role", "model" } } },
                                    { "index", 0 } } }) },
    };
    if (usage)
        event["usageMetadata"] = *usage;
    return event;
}

nlohmann::json gemini_usage(std::uint64_t prompt, std::uint64_t candidates, std::uint64_t thoughts)
{
    // The total includes the thoughts: 10, 5 and 3 give 18. With 0 thoughts their own field is
    // left out.
    nlohmann::json usage {
        { "promptTokenCount", prompt },
        { "candidatesTokenCount", candidates },
        { "totalTokenCount", prompt + candidates + thoughts },
    };
    if (thoughts > 0)
        usage["thoughtsTokenCount"] = thoughts;
    return usage;
}

nlohmann::json gemini_call_part(std::string_view name, std::optional<nlohmann::json> args,
                                std::optional<std::string> id, std::optional<std::string> signature)
{
    nlohmann::json call { { "name", std::string(name) } };
    // Without `args` the key is missing altogether, which a reader can tell from an empty object.
    if (args)
        call["args"] = *args;
    if (id)
        call["id"] = *id;
    nlohmann::json part { { "functionCall", std::move(call) } };
    if (signature)
        part["thoughtSignature"] = *signature;
    return part;
}

nlohmann::json gemini_text_part(std::string_view text, bool thought)
{
    nlohmann::json part { { "text", std::string(text) } };
    if (thought)
        part["thought"] = true;
    return part;
}

ScriptedResponse gemini_stream_reply(std::vector<nlohmann::json> const& events)
{
    std::vector<BodyPiece> pieces;
    for (auto const& event : events)
        pieces.push_back({ gemini_sse_event(event) });
    return ScriptedResponse::streamed(std::move(pieces), { { "Content-Type", "text/event-stream" } });
}

std::vector<BodyPiece> small_reads(std::string const& bytes)
{
    // The sizes add up to 31 bytes and then repeat. Cuts can fall inside a CRLF pair, a JSON token
    // or a multi-byte character.
    static constexpr std::array<std::size_t, 9> SIZES { 1, 3, 7, 2, 5, 1, 6, 4, 2 };
    std::vector<BodyPiece> pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        // The last piece is cut to what remains: 10 bytes become pieces of 1, 3 and 6. Empty input
        // gives no pieces.
        std::size_t const size = std::min(SIZES[i % SIZES.size()], bytes.size() - at);
        pieces.push_back({ bytes.substr(at, size) });
        at += size;
    }
    return pieces;
}

ScriptedResponse gemini_reply_in_small_reads(std::string const& bytes)
{
    return piece_by_piece(
        ScriptedResponse::streamed(small_reads(bytes), { { "Content-Type", "text/event-stream" } }));
}

std::string FakeGeminiServer::base_url() const
{
    std::string url = m_server.url("/");
    // Drops the slash that url("/") ends with, so that a path starting with one can be appended.
    url.pop_back();
    return url;
}

nlohmann::json FakeGeminiServer::body(std::size_t index) const
{
    auto const all = m_server.requests();
    // An index past the recorded requests gives JSON null. A body that does not parse gives
    // nlohmann's discarded value, as exceptions are turned off in the call below.
    if (index >= all.size())
        return nullptr;
    return nlohmann::json::parse(all[index].body, nullptr, false);
}

} // namespace korivane::test
