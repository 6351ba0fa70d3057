/*
 * Converts sessions and their parts to JSON text and back. The fields and their names come from
 * the json_record descriptions in the header, so the serialize and parse functions here only
 * choose the type and layout. The session id is the exception: write_id and read_id serve as its
 * custom converter.
 */
#include "session/session_record.h"

#include <string>
#include <variant>

namespace korivane {

namespace session_json {

void write_id(json::Writer& writer, Uuid const& id)
{
    writer.string(id.to_string());
}

Result<void> read_id(json::Source& source, Uuid& id)
{
    // Checked before the value is taken, so a number or null is reported as a wrong type and not
    // as a malformed UUID.
    if (TRY(source.peek()) != json::Kind::string)
        return std::unexpected(source.invalid_type("a formatted UUID string"));
    auto const text = std::get<std::string>(TRY(source.scalar()));
    auto parsed = Uuid::parse(text);
    if (!parsed)
        return std::unexpected(source.fail("UUID parsing failed: " + parsed.error().render()));
    // Assigned only once parsing has succeeded, so a failed read leaves the caller's id as it was.
    id = *parsed;
    return {};
}

} // namespace session_json

std::string serialize_session(Session const& session, json::Layout layout)
{
    return json::to_text(session, layout);
}

std::string serialize_state_summary(StateSummary const& summary, json::Layout layout)
{
    return json::to_text(summary, layout);
}

std::string serialize_kept_note(KeptNote const& note, json::Layout layout)
{
    return json::to_text(note, layout);
}

std::string serialize_token_usage(TokenUsage const& usage, json::Layout layout)
{
    return json::to_text(usage, layout);
}

std::string serialize_session_list_entry(SessionListEntry const& entry)
{
    return json::to_compact(entry);
}

std::string serialize_session_list(std::vector<SessionListEntry> const& entries)
{
    return json::to_compact(entries);
}

Result<Session> parse_session(std::string_view text)
{
    return json::from_text<Session>(text);
}

} // namespace korivane
