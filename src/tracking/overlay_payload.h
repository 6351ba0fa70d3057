#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"

// What the overlay page is told to draw, and the theme it draws with.
namespace korivane {

enum class OverlayKind : std::uint8_t { box, subtitle, app_boundary, hint, candidates, none };

// "box", "subtitle", "app_boundary", "hint", "candidates", "none".
std::string_view to_wire(OverlayKind kind);
// "Box", "Subtitle", "AppBoundary", "Hint", "Candidates", "None".
std::string_view log_name(OverlayKind kind);

// The payload of "overlay:update": what to draw and the geometry that maps screen coordinates onto
// the page's canvas.
struct OverlayUpdate {
    OverlayKind kind = OverlayKind::none;
    std::optional<Rect> bbox;
    std::optional<std::string> text;
    std::array<std::int32_t, 2> virtual_origin { 0, 0 };
    std::array<std::uint32_t, 2> virtual_size { 0, 0 };
    std::optional<Rect> active_screen;
    std::optional<Rect> work_area;
    std::optional<Rect> ai_bbox;
    std::vector<Rect> candidates;
    // Which update this is, counted up by the sender modulo 2^24: the page names it in every frame it
    // draws for the update, so the shell can tell a frame for this update from one for an older one.
    std::uint32_t serial = 0;

    bool operator==(OverlayUpdate const&) const = default;
};

// Compact JSON with every field written, absent values as null.
std::string to_json(OverlayUpdate const& update);

// The payload of "overlay:theme".
struct OverlayTheme {
    // "#" and six hexadecimal digits.
    std::string color;
    std::uint32_t thickness = 0;
    bool subtitle_enabled = true;

    bool operator==(OverlayTheme const&) const = default;
};

std::string to_json(OverlayTheme const& theme);

// The whole look the page draws with, as the panel sends it in "overlay:theme": the theme and
// whether the model's own box is drawn.
struct OverlayLook {
    std::string color;
    std::uint32_t thickness = 0;
    bool subtitle_enabled = true;
    bool show_ai_bbox = false;

    bool operator==(OverlayLook const&) const = default;
};

std::string to_json(OverlayLook const& look);

} // namespace korivane
