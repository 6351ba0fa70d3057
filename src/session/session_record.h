#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "session/session_turn.h"
#include "util/json/json.h"
#include "util/result.h"
#include "util/uuid.h"

// A guidance session: the whole memory of one task, and its JSON form (compact for replies and
// exports, indented for the session file).
namespace korivane {

// A fact the model asked to keep word for word for the rest of the session.
struct KeptNote {
    std::uint64_t turn = 0; // the user turn (numbered from 1) in which it was kept
    std::string text;
    bool operator==(KeptNote const&) const = default;
};

// The model's rolling summary of the screen and progress, the only memory it has between turns.
struct StateSummary {
    std::string summary_text;
    std::uint64_t turn_index = 0; // number of turns when it was stored: the index of its user turn
    bool operator==(StateSummary const&) const = default;
};

struct TokenUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    bool operator==(TokenUsage const&) const = default;
};

// A picture that was sent to the model with a user turn, kept in memory so that the model may ask
// to see it again. Never stored in the session file.
struct RecallScreen {
    std::string picture; // Base64 JPEG text
    std::uint64_t turn = 0;
    bool operator==(RecallScreen const&) const = default;
};

struct Session {
    Uuid id;
    std::string task_description;
    std::vector<std::string> plan_outline;
    std::uint64_t plan_completed_count = 0;
    std::vector<Turn> conversation;
    std::optional<StateSummary> current_state_summary;
    std::vector<GuidanceStep> current_step_sequence;
    std::uint64_t current_step_index = 0;
    TokenUsage token_usage;
    std::string started_at;
    std::string last_active_at;
    std::vector<KeptNote> kept;
    // In memory only: not part of the JSON form, empty in a session read back.
    std::vector<RecallScreen> recall_screens;
    bool operator==(Session const&) const = default;
};

// One row of the session list.
struct SessionListEntry {
    std::string id;
    std::string task_description;
    std::optional<std::string> summary_text;
    std::uint64_t turns = 0;
    std::string last_active_at;
    // In memory only: orders the list (seconds since the Unix epoch) and names the file the row
    // was read from, which is what pruning moves.
    std::int64_t recency = 0;
    std::filesystem::path file;
    bool operator==(SessionListEntry const&) const = default;
};

namespace session_json {
// The id as its lower-case hyphenated text; read from any standard UUID text form.
void write_id(json::Writer& writer, Uuid const& id);
Result<void> read_id(json::Source& source, Uuid& id);
} // namespace session_json

constexpr auto json_record(json::Tag<KeptNote>)
{
    return json::record("KeptNote", json::required("turn", &KeptNote::turn),
                        json::required("text", &KeptNote::text));
}
constexpr auto json_record(json::Tag<StateSummary>)
{
    return json::record("StateSummary", json::required("summary_text", &StateSummary::summary_text),
                        json::required("turn_index", &StateSummary::turn_index));
}
constexpr auto json_record(json::Tag<TokenUsage>)
{
    return json::record("TokenUsage", json::required("input", &TokenUsage::input),
                        json::required("output", &TokenUsage::output));
}
constexpr auto json_record(json::Tag<Session>)
{
    return json::record(
        "Session",
        json::required("id", &Session::id, json::custom(&session_json::write_id, &session_json::read_id)),
        json::required("task_description", &Session::task_description),
        json::field("plan_outline", &Session::plan_outline),
        json::field("plan_completed_count", &Session::plan_completed_count),
        json::field("conversation", &Session::conversation),
        json::field("current_state_summary", &Session::current_state_summary),
        json::field("current_step_sequence", &Session::current_step_sequence),
        json::field("current_step_index", &Session::current_step_index),
        json::field("token_usage", &Session::token_usage), json::required("started_at", &Session::started_at),
        json::required("last_active_at", &Session::last_active_at), json::field("kept", &Session::kept));
}
constexpr auto json_record(json::Tag<SessionListEntry>)
{
    return json::record("SessionListEntry", json::required("id", &SessionListEntry::id),
                        json::required("task_description", &SessionListEntry::task_description),
                        json::field("summary_text", &SessionListEntry::summary_text),
                        json::required("turns", &SessionListEntry::turns),
                        json::required("last_active_at", &SessionListEntry::last_active_at));
}

// The compact form (command replies, HTML export); the indented one is the session file's.
std::string serialize_session(Session const& session, json::Layout layout = json::Layout::compact);
std::string serialize_state_summary(StateSummary const& summary, json::Layout layout = json::Layout::compact);
std::string serialize_kept_note(KeptNote const& note, json::Layout layout = json::Layout::compact);
std::string serialize_token_usage(TokenUsage const& usage, json::Layout layout = json::Layout::compact);
std::string serialize_session_list_entry(SessionListEntry const& entry);
// The list_sessions reply: an array of rows in list order.
std::string serialize_session_list(std::vector<SessionListEntry> const& entries);

// The text must hold exactly one JSON value, the session (white space around it allowed). All or
// nothing: any error anywhere rejects the whole text.
Result<Session> parse_session(std::string_view text);

} // namespace korivane
