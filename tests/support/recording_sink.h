/*
 * Collects the text of stream_chunk events sent through a stream sink, so a test can compare them
 * one by one or joined.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "router/stream_sink.h"

namespace korivane::test {

// A stream sink that records the caption pieces a client forwards, and starts no side job.
struct RecordingSink {
    struct Chunk {
        std::string delta;
        std::int64_t steps_seen = 0;
        bool operator==(Chunk const&) const = default;
    };
    std::vector<Chunk> chunks;
    StreamSink sink;

    RecordingSink()
    {
        // The lambda holds this object's address, so the object must stay in place while the sink
        // is in use.
        sink.effects.emit = [this](std::string_view event, std::string payload) {
            if (event != "stream_chunk")
                return;
            // A payload that is not JSON, or lacks either key, throws here and adds no chunk.
            auto const value = nlohmann::json::parse(payload);
            chunks.push_back(
                { value.at("delta").get<std::string>(), value.at("steps_seen").get<std::int64_t>() });
        };
        // Answers true but drops the task unrun.
        sink.effects.run_side_job = [](TaskFunction) { return true; };
    }

    std::string caption() const
    {
        std::string text;
        for (auto const& chunk : chunks)
            text += chunk.delta;
        return text;
    }
};

} // namespace korivane::test
