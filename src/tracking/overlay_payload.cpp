/*
 * Turns overlay updates and looks into the JSON text sent to the page, and overlay kinds into
 * fixed names. The constexpr descriptions pair JSON keys with struct members, and the to_json
 * overloads hand a value to the JSON library, which writes it from its description. Nothing here
 * keeps state, so calls need no lock or order.
 */
#include "tracking/overlay_payload.h"

#include "gfx/rect_json.h"
#include "util/json/json.h"

namespace korivane {

constexpr auto json_enum(json::Tag<OverlayKind>)
{
    // The names carry no enumerators, so they match by position: "box" stands for the first,
    // "none" for the sixth. Reordering OverlayKind without reordering this list would send the
    // page wrong kinds. Keep the spellings equal to those in to_wire.
    return json::enumeration<OverlayKind>("box", "subtitle", "app_boundary", "hint", "candidates", "none");
}

constexpr auto json_record(json::Tag<OverlayUpdate>)
{
    // Every field is written, absent values as null: the page reads a fixed shape.
    return json::record("OverlayUpdate", json::field("kind", &OverlayUpdate::kind),
                        json::field("bbox", &OverlayUpdate::bbox), json::field("text", &OverlayUpdate::text),
                        json::field("virtual_origin", &OverlayUpdate::virtual_origin),
                        json::field("virtual_size", &OverlayUpdate::virtual_size),
                        json::field("active_screen", &OverlayUpdate::active_screen),
                        json::field("work_area", &OverlayUpdate::work_area),
                        json::field("ai_bbox", &OverlayUpdate::ai_bbox),
                        json::field("candidates", &OverlayUpdate::candidates),
                        json::field("serial", &OverlayUpdate::serial));
}

// Shares its three keys with OverlayLook, because both travel as "overlay:theme"; rename a key in
// both or the page sees two shapes.
constexpr auto json_record(json::Tag<OverlayTheme>)
{
    return json::record("OverlayTheme", json::field("color", &OverlayTheme::color),
                        json::field("thickness", &OverlayTheme::thickness),
                        json::field("subtitle_enabled", &OverlayTheme::subtitle_enabled));
}

constexpr auto json_record(json::Tag<OverlayLook>)
{
    return json::record("OverlayLook", json::field("color", &OverlayLook::color),
                        json::field("thickness", &OverlayLook::thickness),
                        json::field("subtitle_enabled", &OverlayLook::subtitle_enabled),
                        json::field("show_ai_bbox", &OverlayLook::show_ai_bbox));
}

std::string_view to_wire(OverlayKind kind)
{
    // With no default label, compilers can warn about an unhandled enumerator. A value outside the
    // enumeration leaves the switch and yields "none".
    switch (kind) {
    case OverlayKind::box:
        return "box";
    case OverlayKind::subtitle:
        return "subtitle";
    case OverlayKind::app_boundary:
        return "app_boundary";
    case OverlayKind::hint:
        return "hint";
    case OverlayKind::candidates:
        return "candidates";
    case OverlayKind::none:
        break;
    }
    return "none";
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view log_name(OverlayKind kind)
{
    switch (kind) {
    case OverlayKind::box:
        return "Box";
    case OverlayKind::subtitle:
        return "Subtitle";
    case OverlayKind::app_boundary:
        return "AppBoundary";
    case OverlayKind::hint:
        return "Hint";
    case OverlayKind::candidates:
        return "Candidates";
    case OverlayKind::none:
        break;
    }
    return "None";
}

// A default-constructed update still gives a full object, with kind "none" and bbox null.
std::string to_json(OverlayUpdate const& update)
{
    return json::to_compact(update);
}

std::string to_json(OverlayTheme const& theme)
{
    return json::to_compact(theme);
}

std::string to_json(OverlayLook const& look)
{
    return json::to_compact(look);
}

} // namespace korivane
