#include "util/ndjson.h"

#include "util/unicode.h"

namespace korivane {

Result<StreamStep<std::string>> LineReader::next(std::optional<SteadyTime> deadline)
{
    for (;;) {
        if (auto line = m_lines.next_line()) {
            std::string_view bytes = *line;
            if (bytes.ends_with('\r'))
                bytes.remove_suffix(1);
            return StreamStep<std::string>(unicode::from_utf8_lossy(bytes));
        }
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

Result<StreamStep<nlohmann::json>> NdjsonReader::next(std::optional<SteadyTime> deadline)
{
    for (;;) {
        auto step = TRY(m_lines.next(deadline));
        auto* line = std::get_if<std::string>(&step);
        if (line == nullptr) {
            if (std::holds_alternative<DeadlineReached>(step))
                return StreamStep<nlohmann::json>(DeadlineReached {});
            return StreamStep<nlohmann::json>(StreamEnd {});
        }
        std::string_view const text = unicode::trim(*line);
        if (text.empty())
            continue;
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded())
            return StreamStep<nlohmann::json>(std::move(value));
    }
}

} // namespace korivane
