#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

// A stand-in for the Gemini streamed-content interface: each request is answered, in order, with a
// scripted stream of server-sent events framed as the service frames them (CRLF line ends).
namespace korivane::test {

// One event: "data: " and the compact JSON, then CRLF CRLF.
std::string gemini_sse_event(nlohmann::json const& data);

// {"candidates":[{"content":{"parts":[…],"role":"model"},"index":0}]}, with usageMetadata when
// given.
nlohmann::json gemini_parts_event(nlohmann::json parts, std::optional<nlohmann::json> usage = std::nullopt);
// {"promptTokenCount":…,"candidatesTokenCount":…,"totalTokenCount":…}
nlohmann::json gemini_usage(std::uint64_t prompt, std::uint64_t candidates, std::uint64_t thoughts = 0);
// A functionCall part; args, id and signature only when given.
nlohmann::json gemini_call_part(std::string_view name, std::optional<nlohmann::json> args,
                                std::optional<std::string> id = std::nullopt,
                                std::optional<std::string> signature = std::nullopt);
nlohmann::json gemini_text_part(std::string_view text, bool thought = false);

// A 200 event stream of the given events, chunked, one piece per event.
ScriptedResponse gemini_stream_reply(std::vector<nlohmann::json> const& events);
// The bytes cut into network reads of 1 to 7 bytes (a fixed, varied pattern), chunked.
ScriptedResponse gemini_reply_in_small_reads(std::string const& bytes);
std::vector<BodyPiece> small_reads(std::string const& bytes);

class FakeGeminiServer {
public:
    explicit FakeGeminiServer(std::vector<ScriptedResponse> script) : m_server(std::move(script)) {}

    std::string base_url() const;
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    // The JSON body of the request at `index`.
    nlohmann::json body(std::size_t index) const;
    void release() { m_server.release(); }

private:
    FakeHttpServer m_server;
};

} // namespace korivane::test
