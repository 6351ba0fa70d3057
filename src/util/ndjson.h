#pragma once

#include <string>

#include "util/json/value.h"
#include "util/line_splitter.h"
#include "util/stream.h"

namespace korivane {

// Reads text lines from a stream of body pieces. A line ends at "\n" (a "\r" before it is
// dropped) and is decoded as UTF-8 (ill-formed bytes become U+FFFD) only once it is whole, so a
// character split across two reads is never damaged. An unfinished last line is dropped when the
// body ends: a well-formed answer ends its last line. Waits, deadlines, the end and the errors of
// the source are passed through. The source must outlive the reader.
class LineReader final : public Stream<std::string> {
public:
    explicit LineReader(Stream<std::string>& source) : m_source(source) {}

    Result<StreamStep<std::string>> next(std::optional<Deadline> const& deadline) override;

private:
    Stream<std::string>& m_source;
    LineSplitter m_lines { LineSplitter::LineEnds::line_feed };
    bool m_ended = false;
};

// Reads newline-delimited JSON: one value per line, white space around it ignored. Blank lines
// and lines that are not JSON are skipped (a keep-alive or a torn line must not end an answer
// that is otherwise fine).
class NdjsonReader final : public Stream<json::Value> {
public:
    explicit NdjsonReader(Stream<std::string>& source) : m_lines(source) {}

    Result<StreamStep<json::Value>> next(std::optional<Deadline> const& deadline) override;

private:
    LineReader m_lines;
};

} // namespace korivane
