/*
 * Turns pieces of a body into lines, and lines into JSON values, on demand. NdjsonReader pulls
 * from its LineReader, which asks the source for more only when its splitter holds no whole line.
 * Each loops until it has something to return.
 */
#include "util/ndjson.h"

#include "util/json/json.h"
#include "util/unicode.h"

namespace korivane {

Result<StreamStep<std::string>> LineReader::next(std::optional<Deadline> const& deadline)
{
    for (;;) {
        // Buffered lines go first: after the piece "a\nb\n", two calls return "a" and "b" without
        // touching the source in between.
        if (auto line = m_lines.next_line()) {
            std::string_view bytes = *line;
            if (bytes.ends_with('\r'))
                bytes.remove_suffix(1);
            return StreamStep<std::string>(unicode::from_utf8_lossy(bytes));
        }
        // Once the source has ended it is not asked again, and further calls keep reporting the
        // end.
        if (m_ended)
            return StreamStep<std::string>(StreamEnd {});
        auto step = TRY(m_source.next(deadline));
        if (auto* piece = std::get_if<std::string>(&step))
            m_lines.feed(*piece);
        else if (std::holds_alternative<DeadlineReached>(step))
            return StreamStep<std::string>(DeadlineReached {});
        else
            m_ended = true;
    }
}

Result<StreamStep<json::Value>> NdjsonReader::next(std::optional<Deadline> const& deadline)
{
    for (;;) {
        auto step = TRY(m_lines.next(deadline));
        auto* line = std::get_if<std::string>(&step);
        if (line == nullptr) {
            if (std::holds_alternative<DeadlineReached>(step))
                return StreamStep<json::Value>(DeadlineReached {});
            return StreamStep<json::Value>(StreamEnd {});
        }
        std::string_view const text = unicode::trim(*line);
        if (text.empty())
            continue;
        if (auto value = json::parse(text))
            return StreamStep<json::Value>(std::move(value).value());
    }
}

} // namespace korivane
