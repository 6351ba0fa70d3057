/*
 * Passes rectangles to the JSON library, with json_record supplying the field list.
 */
#include "gfx/rect_json.h"

namespace korivane {

json::Value rect_to_value(Rect const& rect)
{
    return json::to_value(rect);
}

void write_rect(std::string& out, Rect const& rect)
{
    json::append_compact(out, rect);
}

} // namespace korivane
