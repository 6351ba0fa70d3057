/*
 * Turns stream events back into caption pieces, keeping a reset as a marker in the list rather
 * than erasing what came before, so tests see the full order.
 */
#include "support/recording_stream_sink.h"

#include <gtest/gtest.h>

#include "ai/types.h"
#include "util/json/json.h"

namespace korivane::test {

RecordingSink::RecordingSink()
{
    m_sink.effects.emit = [this](std::string_view event, std::string payload_json) {
        if (event == "stream_reset") {
            m_pieces.push_back({ "", STREAM_RESET });
            return;
        }
        auto payload = json::from_text<StreamChunkPayload>(payload_json);
        // A failed ASSERT_TRUE returns from the lambda, so a payload that cannot be read adds no
        // piece.
        ASSERT_TRUE(payload.has_value()) << payload_json;
        m_pieces.push_back({ payload->delta, static_cast<std::int64_t>(payload->steps_seen) });
    };
    // Side jobs would run on the blocking pool; a test sink refuses them.
    m_sink.effects.run_side_job = [](TaskFunction) { return false; };
}

std::string RecordingSink::caption() const
{
    std::string text;
    // Pieces "a", "b", a reset and "c" give "c".
    for (auto const& piece : m_pieces)
        text = piece.steps_seen == STREAM_RESET ? std::string() : text + piece.delta;
    return text;
}

} // namespace korivane::test
