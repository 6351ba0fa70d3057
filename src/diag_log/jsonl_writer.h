#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/clock.h"
#include "util/result.h"

namespace korivane {

// A log file larger than this is moved aside before the next line is appended.
inline constexpr std::uintmax_t JSONL_ROTATE_BYTES = 5'242'880;

// Appends one line (compact JSON, without its line feed) to a JSON-lines log, first moving a file of
// more than JSONL_ROTATE_BYTES aside: to the same name ending "jsonl.1", or, with `archive`, into
// "training/logs" beside it as the stem, ".", the local time "%Y%m%d_%H%M%S" and ".jsonl".
// Appends to one path are serialised within the process, and each line goes out in one write on an
// append descriptor, so lines never interleave and two writers never rotate the same file twice.
// Fails only when the folder cannot be created or the line cannot be written; a failed move is
// retried at the next append.
Result<void> jsonl_append_rotating(std::filesystem::path const& path, std::string_view line, bool archive,
                                   Clock const& clock = SystemClock::instance());

} // namespace korivane
