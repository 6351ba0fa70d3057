#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/line_splitter.h"
#include "util/stream.h"

namespace korivane {

struct SseEvent {
    std::string event; // the event's name; "message" when the server named none
    std::string data;  // the data lines joined by "\n"
    std::string id;    // the last event id seen on the stream
    bool operator==(SseEvent const&) const = default;
};

// Reads server-sent events from a stream of body pieces, as browsers do: lines end at CRLF, LF or
// CR; comments (":") are skipped; "data" lines are joined by "\n"; a blank line dispatches an
// event, unless no data came with it; an event left unfinished when the body ends is dropped.
// Each line is decoded as UTF-8 (ill-formed bytes become U+FFFD) only once it is whole. Waits,
// deadlines, the end and the errors of the source are passed through; a wait that reaches its
// deadline keeps what it has read for the next call. The source must outlive the reader.
class SseReader final : public Stream<SseEvent> {
public:
    explicit SseReader(Stream<std::string>& source) : m_source(source) {}

    Result<StreamStep<SseEvent>> next(std::optional<Deadline> const& deadline) override;

private:
    // An event when the line completes one.
    std::optional<SseEvent> take_line(std::string const& line);

    Stream<std::string>& m_source;
    LineSplitter m_lines { LineSplitter::LineEnds::any_newline };
    bool m_first_line = true;
    bool m_ended = false;
    std::string m_event;
    std::string m_data;
    std::string m_last_id;
};

// The payload that ends a chat-completions or Responses stream; it carries no data.
inline constexpr std::string_view SSE_DONE_PAYLOAD = "[DONE]";

// The payload of one line of an event stream that a client cuts into lines itself (at line feeds,
// with a LineSplitter, each line decoded only once it is whole): the line is trimmed of white
// space, a carriage return included; only a line that then begins with "data: " (with the blank)
// carries a payload, and the payload is the rest of it, trimmed again. Blank lines, comments,
// "event:" lines and "data:" without the blank carry none.
std::optional<std::string> sse_data_payload(std::string_view line);

} // namespace korivane
