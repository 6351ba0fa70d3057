#include "tracking/overlay_payload.h"

#include "util/json/writer.h"

namespace korivane {
namespace {

void rect(json::Writer& writer, Rect const& r)
{
    writer.begin_object();
    writer.key("x");
    writer.integer(r.x);
    writer.key("y");
    writer.integer(r.y);
    writer.key("width");
    writer.unsigned_integer(r.width);
    writer.key("height");
    writer.unsigned_integer(r.height);
    writer.end_object();
}

void optional_rect(json::Writer& writer, std::optional<Rect> const& r)
{
    if (r)
        rect(writer, *r);
    else
        writer.null();
}

} // namespace

std::string_view to_wire(OverlayKind kind)
{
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

std::string to_json(OverlayUpdate const& update)
{
    std::string out;
    json::TextWriter writer(out, json::Layout::compact);
    writer.begin_object();
    writer.key("kind");
    writer.string(to_wire(update.kind));
    writer.key("bbox");
    optional_rect(writer, update.bbox);
    writer.key("text");
    if (update.text)
        writer.string(*update.text);
    else
        writer.null();
    writer.key("virtual_origin");
    writer.begin_array();
    writer.integer(update.virtual_origin[0]);
    writer.integer(update.virtual_origin[1]);
    writer.end_array();
    writer.key("virtual_size");
    writer.begin_array();
    writer.unsigned_integer(update.virtual_size[0]);
    writer.unsigned_integer(update.virtual_size[1]);
    writer.end_array();
    writer.key("active_screen");
    optional_rect(writer, update.active_screen);
    writer.key("work_area");
    optional_rect(writer, update.work_area);
    writer.key("ai_bbox");
    optional_rect(writer, update.ai_bbox);
    writer.key("candidates");
    writer.begin_array();
    for (auto const& candidate : update.candidates)
        rect(writer, candidate);
    writer.end_array();
    writer.end_object();
    return out;
}

std::string to_json(OverlayTheme const& theme)
{
    std::string out;
    json::TextWriter writer(out, json::Layout::compact);
    writer.begin_object();
    writer.key("color");
    writer.string(theme.color);
    writer.key("thickness");
    writer.unsigned_integer(theme.thickness);
    writer.key("subtitle_enabled");
    writer.boolean(theme.subtitle_enabled);
    writer.end_object();
    return out;
}

} // namespace korivane
