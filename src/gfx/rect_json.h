#pragma once

#include <string>

#include "gfx/geometry.h"
#include "util/json/json.h"

// The JSON form of a rectangle, kept apart from the geometry so that code that only measures
// rectangles does not pull in the JSON library.
namespace korivane {

constexpr auto json_record(json::Tag<Rect>)
{
    // The panel sends back boxes that the backend produced: no tolerance here.
    return json::record("Rect", json::required("x", &Rect::x), json::required("y", &Rect::y),
                        json::required("width", &Rect::width), json::required("height", &Rect::height));
}

// Generic value (keys in ascending order) and compact text appended to `out` (fields in wire order).
json::Value rect_to_value(Rect const& rect);
void write_rect(std::string& out, Rect const& rect);

} // namespace korivane
