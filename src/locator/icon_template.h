#pragma once

// Finding a pack's icon pictures in a frame. Everything is matched on edge maps (grey, Sobel
// magnitude, normalised, thickened by a pixel), so that an icon is found whatever the theme's fill
// colours, and scores are normalised cross-correlations: higher is better, 1 is a perfect match.
//
// Pure functions over pictures: no logging, no shared state, safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/grey_frame.h"
#include "locator/locate_request.h"
#include "util/result.h"

namespace korivane {

struct DecodedTemplate {
    std::string name;
    GreyFrame image;
};

// A match in the searched picture's pixels; `width` × `height` is the template's size at `scale`.
struct TemplateHit {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float score = 0.0f;
    float scale = 1.0f;

    bool operator==(TemplateHit const&) const = default;
};

struct NamedTemplateHit {
    std::string name;
    TemplateHit hit;

    bool operator==(NamedTemplateHit const&) const = default;
};

// Applied to each resized template before it is compared (the locator passes `edge_map`); empty
// compares the template as it is.
using TemplateTransform = std::function<GreyFrame(GreyFrame const&)>;

// Icon files come from packs, which anyone can write: larger files, or pictures whose header claims
// a larger size, are refused before anything is decoded.
inline constexpr std::size_t MAX_ICON_FILE_BYTES = std::size_t { 4 } << 20;
inline constexpr std::uint32_t MAX_ICON_SIDE_PIXELS = 4096;

// Fails with "icon file too large: {n} bytes", "icon picture too large: {w}×{h} pixels" or
// "icon picture size unreadable".
Result<void> check_icon_file(std::span<std::uint8_t const> bytes);

// A PNG, JPEG or BMP as 8-bit luminance (alpha ignored). Fails with "decode image for template
// matching", the decoder's error as its cause.
Result<GreyFrame> decode_gray_image(std::span<std::uint8_t const> bytes);

// The templates that pass `check_icon_file` and decode, in order; the others are left out silently.
std::vector<DecodedTemplate> decode_icon_templates(std::span<IconTemplate const> templates);

GreyFrame edge_map(GreyFrame const& image);

// The best match of the template over the given scales of its own size, when one scale fits (at
// least 14 pixels a side, smaller than the picture) and its score reaches `min_score`.
std::optional<TemplateHit> match_at_scales(GreyFrame const& picture, GreyFrame const& templ,
                                           std::span<float const> scales, float min_score,
                                           TemplateTransform const& transform);

// Every match found in the frame's edge map, best first. `scale_prior` is the expected factor from
// the template's size to the icon's size on screen (anything not positive and finite counts as 1).
// Templates above 13 pixels are looked for coarse-to-fine: rough positions on a shrunken frame,
// then the full-resolution search only in windows around them.
std::vector<TemplateHit> template_match(GreyFrame const& frame, GreyFrame const& templ, float min_score,
                                        float scale_prior, TemplateTransform const& transform);

// The hits whose centre lies in [x0, x1) × [y0, y1), in order.
std::vector<NamedTemplateHit> hits_in_region(std::span<NamedTemplateHit const> hits, float x0, float x1,
                                             float y0, float y1);

// The mean Sobel magnitude (0 for an empty picture).
float mean_gradient(GreyFrame const& image);

// False when the frame's box is much flatter than the template: a plain patch can correlate with an
// icon's outline without being the icon. A box not wholly inside the frame, or an edgeless template,
// passes unchecked.
bool edge_contrast_ok(GreyFrame const& frame, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, GreyFrame const& templ);

} // namespace korivane
