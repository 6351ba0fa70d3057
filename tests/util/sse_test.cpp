/*
 * Checks two ways of reading server-sent events. SseReader pulls body pieces from a stream and
 * returns an event, the end of the stream or a reached deadline as a value, and a failure of the
 * source as an error. The simpler path cuts a body into lines with LineSplitter, decodes them and
 * asks sse_data_payload for the payload. Scripted pieces put the cuts inside line ends, field
 * names and characters, because the results must not depend on where a body is cut. One test reads
 * from a real HTTP response instead.
 */
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/scripted_stream.h"
#include "util/http.h"
#include "util/sse.h"
#include "util/unicode.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::pieces;
using test::ScriptedStream;

// Calls next() without a deadline until it yields something other than an event, and returns the
// events gathered so far. An error is recorded as a test failure and also ends the loop;
// ASSERT_TRUE cannot be used here, since it needs a function that returns void.
std::vector<SseEvent> read_all(std::vector<std::string> const& body)
{
    ManualClock clock;
    ScriptedStream<std::string> source(clock, pieces(body));
    SseReader reader(source);
    std::vector<SseEvent> events;
    for (;;) {
        auto step = reader.next(std::nullopt);
        EXPECT_TRUE(step.has_value());
        if (!step)
            return events;
        if (auto* event = std::get_if<SseEvent>(&*step))
            events.push_back(*event);
        else
            return events;
    }
}

TEST(SseReader, ReadsEventsAsBrowsersDo)
{
    // The strings of a body are handed over as separate pieces, so a case with several strings
    // also tests the cuts between them. An expected event lists its name, its data and its id.
    struct Case {
        std::string name;
        std::vector<std::string> body;
        std::vector<SseEvent> expected;
    };
    // A blank line dispatches the gathered data, and an event without a name is a "message". In
    // the split CRLF case the first piece ends the data line with CR, so the LF opening the second
    // piece must not count as a blank line. The CR after it does end a blank line and dispatches
    // "x"; the LF opening the third piece belongs to that CR. The id outlives its event, while the
    // name is forgotten at the blank line.
    for (auto const& c : std::vector<Case> {
             { "named event",
               { "event: message_start\ndata: {\"a\":1}\n\n" },
               { { "message_start", "{\"a\":1}", "" } } },
             { "unnamed event is a message", { "data: x\n\n" }, { { "message", "x", "" } } },
             { "data lines are joined", { "data: one\ndata: two\n\n" }, { { "message", "one\ntwo", "" } } },
             { "comments are skipped",
               { ": keep-alive\n\n: ping\ndata: x\n\n" },
               { { "message", "x", "" } } },
             { "CRLF line ends", { "event: a\r\ndata: x\r\n\r\n" }, { { "a", "x", "" } } },
             { "lone CR line ends", { "data: x\r\r" }, { { "message", "x", "" } } },
             { "CRLF split across pieces is one line end",
               { "data: x\r", "\n\r", "\ndata: y\n\n" },
               { { "message", "x", "" }, { "message", "y", "" } } },
             { "only one blank after the colon is dropped",
               { "data:x\n\ndata:  y\n\n" },
               { { "message", "x", "" }, { "message", " y", "" } } },
             { "a field without a colon has an empty value", { "data\n\n" }, { { "message", "", "" } } },
             { "a blank line without data dispatches nothing and forgets the name",
               { "event: lost\n\ndata: x\n\n" },
               { { "message", "x", "" } } },
             { "the last id is kept",
               { "id: 7\ndata: a\n\ndata: b\n\n" },
               { { "message", "a", "7" }, { "message", "b", "7" } } },
             { "unknown fields and retry are ignored",
               { "retry: 10\nfoo: bar\ndata: x\n\n" },
               { { "message", "x", "" } } },
             { "a byte order mark at the start is skipped",
               { "\xEF\xBB\xBF"
                 "data: x\n\n" },
               { { "message", "x", "" } } },
             { "an event cut off by the end is dropped",
               { "data: x\n\ndata: y\n" },
               { { "message", "x", "" } } },
             { "a character split across pieces is whole",
               { "data: caf\xC3", "\xA9\n", "\n" },
               { { "message", "café", "" } } },
             { "bytes that are not UTF-8 become U+FFFD",
               { "data: a\xFF"
                 "b\n\n" },
               { { "message",
                   "a\xEF\xBF\xBD"
                   "b",
                   "" } } },
             { "events split byte by byte",
               { "e", "v", "ent: a", "\n", "da", "ta: 1\n", "\n" },
               { { "a", "1", "" } } } })
        EXPECT_EQ(read_all(c.body), c.expected) << c.name;
}

TEST(SseReader, DeadlinePassesThroughAndKeepsWhatWasRead)
{
    ManualClock clock;
    // The second piece comes after 5 s on the scripted clock, so a deadline of 1 s falls between
    // the data line and the blank line that would dispatch it.
    ScriptedStream<std::string> source(clock, { { std::string("data: a") }, { std::string("\n\n"), 5s } });
    SseReader reader(source);

    auto waited = reader.next(Deadline(clock, 1s));
    // A reached deadline is a value and not an error, so the reader can be asked again.
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(std::holds_alternative<DeadlineReached>(*waited));

    // The "data: a" read before the deadline must still be held by the reader, or this event would
    // come back without its data.
    auto event = reader.next(std::nullopt);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(std::get<SseEvent>(*event), (SseEvent { "message", "a", "" }));
    auto end = reader.next(std::nullopt);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(std::holds_alternative<StreamEnd>(*end));
}

TEST(SseReader, SourceErrorsPassThroughAfterTheEventsBeforeThem)
{
    ManualClock clock;
    // The first piece holds one finished event and the start of a second. The first call returns
    // "a"; the next one needs more input, meets the error and reports it, so the unfinished "b"
    // never becomes an event.
    ScriptedStream<std::string> source(
        clock, { { std::string("data: a\n\ndata: b") },
                 { Error("error reading response body").with_cause("operation timed out") } });
    SseReader reader(source);

    auto first = reader.next(std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<SseEvent>(*first).data, "a");
    auto failed = reader.next(std::nullopt);
    ASSERT_FALSE(failed.has_value());
    // The cause is rendered after the message, so the reader must hand on the source's error with
    // its cause intact.
    EXPECT_EQ(failed.error().render(), "error reading response body: operation timed out");
}

TEST(SseReader, ReadsEventsFromAStreamedResponse)
{
    // Each piece is its own chunk on the wire; the "é" is split between two of them.
    test::FakeHttpServer server({ test::ScriptedResponse::streamed(
        { { "event: content_block_delta\r\ndata: {\"t\":\"caf\xC3" },
          { "\xA9\"}\r\n\r\n", 0ms, true },
          { ": ping\r\n\r\nevent: message_stop\r\ndata: {}\r\n\r\n", 0ms, true } },
        { { "Content-Type", "text/event-stream" } }) });
    // Two of the three pieces are marked true, and there is one release() for each. Both are made
    // before the request, since sending and reading below block this same thread.
    server.release();
    server.release();
    auto client = http::HttpClient::create({ .timeout = 10s });
    ASSERT_TRUE(client.has_value());
    auto response = client->send(client->post(server.url("/v1/messages")).json_text("{}"));
    ASSERT_TRUE(response.has_value()) << response.error().render();

    // The response itself serves as the source, in the place the scripted stream takes in the
    // other tests.
    SseReader reader(*response);
    std::vector<SseEvent> events;
    for (;;) {
        auto step = reader.next(std::nullopt);
        ASSERT_TRUE(step.has_value()) << step.error().render();
        if (auto* event = std::get_if<SseEvent>(&*step))
            events.push_back(*event);
        else
            break;
    }
    // The ": ping" comment and its blank line leave no event between the two.
    EXPECT_EQ(events, (std::vector<SseEvent> { { "content_block_delta", "{\"t\":\"café\"}", "" },
                                               { "message_stop", "{}", "" } }));
}

TEST(SseDataPayload, OnlyTrimmedLinesBeginningWithDataAndABlankCarryOne)
{
    struct Case {
        std::string name;
        std::string line;
        std::optional<std::string> expected;
    };
    // The line is trimmed first and must then begin with "data:" and a blank. That is why "data: "
    // yields nothing: trimming leaves "data:", which no longer has the blank. SseReader differs
    // here, as it accepts "data:x" and keeps further blanks in front of the data.
    for (auto const& c : std::vector<Case> {
             { "a data line", "data: {\"a\":1}", "{\"a\":1}" },
             { "the carriage return of CRLF goes with the trimming", "data: {\"a\":1}\r", "{\"a\":1}" },
             { "blanks around the line and the payload", "  data:  [DONE] \t", "[DONE]" },
             { "Unicode white space is trimmed too",
               "\xC2\xA0"
               "data: x\xE2\x80\x83",
               "x" },
             { "blanks inside the payload stay", "data: a  b", "a  b" },
             { "data: without the blank", "data:{\"a\":1}", std::nullopt },
             { "data: with nothing after it", "data: ", std::nullopt },
             { "data: and only blanks", "data:   \r", std::nullopt },
             { "a blank line", "", std::nullopt },
             { "a comment", ": keep-alive", std::nullopt },
             { "an event line", "event: response.completed", std::nullopt },
             { "the field name is case-sensitive", "Data: x", std::nullopt } }) {
        EXPECT_EQ(sse_data_payload(c.line), c.expected) << c.name;
    }
}

TEST(SseDataPayload, LinesCutFromPiecesKeepTheirCharactersWhole)
{
    // What a chat-completions client does with its body: cut at line feeds on raw bytes, decode
    // each whole line, take the payloads; "[DONE]" is a payload of its own that carries no data.
    LineSplitter lines(LineSplitter::LineEnds::line_feed);
    std::vector<std::string> payloads;
    for (std::string_view piece :
         { "data: {\"t\":\"caf\xC3", "\xA9\"}\r\n\r\ndata:{\"x\":1}\n: ping\nevent: e\ndata: [DONE]\r\n",
           "data: {\"late\":1}" }) {
        // The first piece has no line feed, so it yields no line and waits until the second piece
        // completes the "é". Cutting raw bytes at line feeds cannot split a character, because a
        // line feed byte never occurs inside a multi-byte UTF-8 sequence.
        lines.feed(piece);
        while (auto line = lines.next_line()) {
            // Decoding has to follow the cutting: decoded on its own, the first piece would end in
            // U+FFFD instead of "é". The CR left by CRLF goes with the trimming.
            if (auto payload = sse_data_payload(unicode::from_utf8_lossy(*line)))
                payloads.push_back(std::move(*payload));
        }
    }
    // "data:{\"x\":1}" is missing from the list because it has no blank after the colon.
    EXPECT_EQ(payloads, (std::vector<std::string> { "{\"t\":\"café\"}", std::string(SSE_DONE_PAYLOAD) }));
    // The last piece never gets its line feed, so it stays in the splitter and is not taken as a
    // payload.
    EXPECT_EQ(lines.rest(), "data: {\"late\":1}");
}

} // namespace
} // namespace korivane
