#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "router/stream_sink.h"

namespace korivane::test {

// One caption piece as the pages receive it (a reset is an empty piece with steps_seen -1).
struct CaptionPiece {
    std::string delta;
    std::int64_t steps_seen = 0;
    bool operator==(CaptionPiece const&) const = default;
};

// A stream sink that records every piece a client forwards, read back from the events the pages
// would receive, with no side jobs, overlay or window behind it.
class RecordingSink {
public:
    RecordingSink();
    RecordingSink(RecordingSink const&) = delete;
    RecordingSink& operator=(RecordingSink const&) = delete;

    StreamSink& sink() { return m_sink; }
    std::vector<CaptionPiece> const& pieces() const { return m_pieces; }
    void clear() { m_pieces.clear(); }
    // Every piece since the last reset, joined: the caption as the panel shows it.
    std::string caption() const;

private:
    StreamSink m_sink;
    std::vector<CaptionPiece> m_pieces;
};

} // namespace korivane::test
