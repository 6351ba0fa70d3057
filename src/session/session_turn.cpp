/*
 * Converts turns, marks and pointer states to JSON and back by the descriptions in the header.
 * Only the mark scale has code of its own, because it must be checked while it is read;
 * write_mark_scale uses the ordinary float form and completes the pair that the custom converter
 * takes.
 */
#include "session/session_turn.h"

#include <cmath>

#include <fmt/format.h>

namespace korivane {

namespace session_json {

void write_mark_scale(json::Writer& writer, float const& scale)
{
    json::write(writer, scale);
}

Result<void> read_mark_scale(json::Source& source, float& scale)
{
    // This check also protects the last branch below, where std::get would throw if the scalar
    // held something other than a double.
    if (TRY(source.peek()) != json::Kind::number)
        return std::unexpected(source.invalid_type("f32"));
    json::Scalar const found = TRY(source.scalar());
    float read = 0;
    if (auto const* n = std::get_if<std::uint64_t>(&found))
        read = static_cast<float>(*n);
    else if (auto const* i = std::get_if<std::int64_t>(&found))
        read = static_cast<float>(*i);
    else
        read = json::detail::narrow_to_float(std::get<double>(found));
    // The narrowed value is what counts: 1e39 is finite as a double but lies beyond the largest
    // float, about 3.4e38.
    if (!std::isfinite(read))
        return std::unexpected(
            source.fail(fmt::format("invalid value: {}, expected a finite f32", json::describe(found))));
    scale = read;
    return {};
}

} // namespace session_json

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
