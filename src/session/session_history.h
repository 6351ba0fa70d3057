#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/session_record.h"

// The conversation of a session as the history sent with the next model request.
namespace korivane {

struct HistoryMessage {
    std::string text;
    bool from_assistant = false; // false for user and correction turns
    bool operator==(HistoryMessage const&) const = default;
};

// The last 2 × turn_count turns (at least 2) plus every pinned older one; a short conversation (at
// most six turns past that window) is sent whole. User turns say what the user then did.
std::vector<HistoryMessage> build_history(Session const& session, std::uint64_t turn_count);

} // namespace korivane
