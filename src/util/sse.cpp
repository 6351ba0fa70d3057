/*
 * Turns pieces of a body into server-sent events, and cuts the payload out of single event-stream
 * lines. SseReader::next hands each whole line to take_line, which gathers the fields in members
 * until a blank line completes an event. Because that state lives in the reader, a wait cut short
 * by its deadline loses nothing.
 */
#include "util/sse.h"

#include "util/unicode.h"

namespace korivane {

Result<StreamStep<SseEvent>> SseReader::next(std::optional<Deadline> const& deadline)
{
    for (;;) {
        // Buffered lines come before the source is asked, since one piece may hold several events.
        while (auto line = m_lines.next_line()) {
            if (auto event = take_line(*line))
                return StreamStep<SseEvent>(std::move(*event));
        }
        if (m_ended)
            return StreamStep<SseEvent>(StreamEnd {});
        auto step = TRY(m_source.next(deadline));
        if (auto* piece = std::get_if<std::string>(&step)) {
            m_lines.feed(*piece);
        } else if (std::holds_alternative<DeadlineReached>(step)) {
            return StreamStep<SseEvent>(DeadlineReached {});
        } else {
            m_ended = true;
        }
    }
}

std::optional<SseEvent> SseReader::take_line(std::string const& raw_line)
{
    std::string_view bytes = raw_line;
    // The exchange clears the flag whatever the line holds, so a byte order mark is dropped only
    // at the very start of the stream.
    if (std::exchange(m_first_line, false) && bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::string const line = unicode::from_utf8_lossy(bytes);

    if (line.empty()) {
        // A lone "data:" line leaves "\n" here, so it still dispatches an event, one with empty
        // data.
        if (m_data.empty()) {
            m_event.clear();
            return std::nullopt;
        }
        m_data.pop_back(); // the "\n" after the last data line
        // The id is copied, not moved: it also applies to later events that bring none.
        SseEvent event { m_event.empty() ? "message" : std::move(m_event), std::move(m_data), m_last_id };
        m_event.clear();
        m_data.clear();
        return event;
    }
    if (line.front() == ':')
        return std::nullopt;

    std::size_t const colon = line.find(':');
    // Without a colon the count is npos, so the whole line is the field name and the value stays
    // empty.
    std::string_view const field = std::string_view(line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) {
        value = std::string_view(line).substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }
    if (field == "event") {
        m_event = value;
    } else if (field == "data") {
        m_data += value;
        m_data += '\n';
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos)
            m_last_id = value;
    }
    // "retry" and unknown fields are ignored: nothing here reconnects.
    return std::nullopt;
}

std::optional<std::string> sse_data_payload(std::string_view line)
{
    constexpr std::string_view PREFIX = "data: ";
    std::string_view const trimmed = unicode::trim(line);
    if (!trimmed.starts_with(PREFIX))
        return std::nullopt;
    // A copy: the line is usually a temporary that was just decoded.
    return std::string(unicode::trim(trimmed.substr(PREFIX.size())));
}

} // namespace korivane
