/*
 * Turns session turns, stored marks and pointer states into JSON and back through the shared JSON
 * layer. Writing returns plain text or a value, while parsing returns a Result, so callers must
 * handle text that doesn't fit the type.
 */
#include "ai/session_turn.h"

namespace korivane {

std::string serialize_turn(Turn const& turn, json::Layout layout)
{
    return json::to_text(turn, layout);
}

std::string serialize_stored_mark(StoredMark const& mark, json::Layout layout)
{
    return json::to_text(mark, layout);
}

json::Value serialize_pointer_state(PointerState const& pointer)
{
    return json::to_value(pointer);
}

Result<Turn> parse_turn(std::string_view text)
{
    return json::from_text<Turn>(text);
}

Result<StoredMark> parse_stored_mark(std::string_view text)
{
    return json::from_text<StoredMark>(text);
}

Result<PointerState> parse_pointer_state(std::string_view text)
{
    return json::from_text<PointerState>(text);
}

} // namespace korivane
