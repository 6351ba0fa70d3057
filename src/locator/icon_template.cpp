/*
 * Finds an icon in a grey picture by sliding resized copies of it over the picture and scoring
 * each place with OpenCV's normalised cross-correlation. Small icons are searched over the whole
 * picture; larger ones first on a shrunken frame for rough centres, then at full size in windows
 * around them. The transform given to the search is applied to the icon alone, so a caller that
 * passes edge_map must hand in a frame that has been through edge_map too. Gradient strength is
 * compared separately, because normalising hides how strong the edges were.
 */
#include "locator/icon_template.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gfx/crop.h"
#include "gfx/grey.h"
#include "gfx/image_decode.h"
#include "gfx/image_format.h"
#include "gfx/resample.h"

namespace korivane {
namespace {

constexpr float FLOAT_EPSILON = std::numeric_limits<float>::epsilon();
constexpr std::uint32_t MIN_FINE_SIDE = 14;
constexpr std::uint32_t MIN_COARSE_SIDE = 4;
constexpr float COARSE_TEMPLATE_SIDE = 12.0f;
constexpr int MAX_COARSE_PEAKS = 5;
constexpr float BLANKED = -std::numeric_limits<float>::infinity();

// ---- Pictures as OpenCV matrices ------------------------------------------------------------------

// A view of the frame's pixels, valid while the frame lives; OpenCV only reads through it.
cv::Mat view_of(GreyFrame const& frame)
{
    // An empty matrix, which callers can detect with empty(), stands for a picture without pixels
    // or with a buffer shorter than its sides claim.
    if (frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() < std::size_t { frame.width } * frame.height)
        return {};
    return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8UC1,
                   const_cast<std::uint8_t*>(frame.pixels.data()));
}

// Sobel magnitudes, truncated to integers (exact: every sum of squares is below 2^24, so sqrtf sees
// it exactly and cannot round up to the next integer). Outside the picture the border pixels are
// repeated, so a flat picture has no gradient anywhere, its rim included.
cv::Mat sobel_magnitudes(cv::Mat const& grey)
{
    cv::Mat gx, gy;
    // A 3×3 Sobel of 8-bit levels reaches ±1020 (4 × 255), which needs a signed 16-bit result; the
    // magnitude is then at most 1442, within the unsigned 16 bits of the output.
    cv::Sobel(grey, gx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, gy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Mat magnitude(grey.rows, grey.cols, CV_16UC1);
    for (int y = 0; y < grey.rows; ++y) {
        auto const* hx = gx.ptr<std::int16_t>(y);
        auto const* hy = gy.ptr<std::int16_t>(y);
        auto* out = magnitude.ptr<std::uint16_t>(y);
        for (int x = 0; x < grey.cols; ++x) {
            std::int32_t const sx = hx[x];
            std::int32_t const sy = hy[x];
            out[x] = static_cast<std::uint16_t>(std::sqrt(static_cast<float>(sx * sx + sy * sy)));
        }
    }
    return magnitude;
}

float sanitised_prior(float scale_prior)
{
    return std::isfinite(scale_prior) && scale_prior > 0.0f ? scale_prior : 1.0f;
}

// Rounds half away from zero: 1.5 × 13 gives 19.5 and so 20. NaN or a negative size becomes 0.
std::int64_t rounded_side(float scale, std::uint32_t side)
{
    float const size = std::round(scale * static_cast<float>(side));
    return size > 0.0f ? static_cast<std::int64_t>(size) : 0;
}

// The template at one scale, resized and transformed once per search rather than once per window.
struct ScaledTemplate {
    float scale = 1.0f;
    GreyFrame pixels;
};

// Scales that would give an unusable size are dropped, so the result may be shorter than `scales`
// or empty; the order is kept, and best_over_scales relies on it for ties.
std::vector<ScaledTemplate> scaled_templates(GreyFrame const& templ, std::span<float const> scales,
                                             TemplateTransform const& transform)
{
    std::vector<ScaledTemplate> prepared;
    for (float const scale : scales) {
        std::int64_t const width = rounded_side(scale, templ.width);
        std::int64_t const height = rounded_side(scale, templ.height);
        if (width < MIN_FINE_SIDE || height < MIN_FINE_SIDE ||
            width > std::numeric_limits<std::int32_t>::max() ||
            height > std::numeric_limits<std::int32_t>::max())
            continue;
        GreyFrame sized = std::abs(scale - 1.0f) < FLOAT_EPSILON
                              ? templ
                              : resize(templ, static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height), ResampleFilter::lanczos3);
        // The transform runs after resizing, so edges thickened by edge_map have the same width at
        // every scale, as in the frame.
        if (transform)
            sized = transform(sized);
        // A transform that changed the size would leave the hit's box wrong: such a scale is not tried.
        if (sized.width != static_cast<std::uint32_t>(width) ||
            sized.height != static_cast<std::uint32_t>(height) || view_of(sized).empty())
            continue;
        prepared.push_back({ scale, std::move(sized) });
    }
    return prepared;
}

// OpenCV's normalised cross-correlation gives 0 wherever the window or the template has no energy,
// which no real match (a positive score) can lose to. The sizes are checked before every call, so
// OpenCV only throws when memory runs out; that scale is then left unsearched (an empty map)
// rather than letting the exception out of the locator.
cv::Mat correlation_map(cv::Mat const& picture, cv::Mat const& templ)
{
    cv::Mat scores;
    try {
        cv::matchTemplate(picture, templ, scores, cv::TM_CCORR_NORMED);
    } catch (cv::Exception const&) {
        return {};
    } catch (std::bad_alloc const&) {
        return {};
    }
    return scores;
}

// Keeps the highest peak over the prepared scales; a later scale must score strictly more to
// replace an earlier one. The threshold is applied once, to that winner. The position is relative
// to the matrix passed in, which may be a window of the frame.
std::optional<TemplateHit> best_over_scales(cv::Mat const& picture, std::span<ScaledTemplate const> prepared,
                                            float min_score)
{
    std::optional<TemplateHit> best;
    for (auto const& entry : prepared) {
        auto const width = static_cast<int>(entry.pixels.width);
        auto const height = static_cast<int>(entry.pixels.height);
        if (width >= picture.cols || height >= picture.rows)
            continue;
        cv::Mat const scores = correlation_map(picture, view_of(entry.pixels));
        if (scores.empty())
            continue;
        double max_value = 0.0;
        cv::Point max_at;
        // minMaxLoc scans in row order and keeps the first of equal maxima.
        cv::minMaxLoc(scores, nullptr, &max_value, nullptr, &max_at);
        auto const score = static_cast<float>(max_value);
        if (!best || score > best->score)
            best = TemplateHit { static_cast<std::uint32_t>(max_at.x),
                                 static_cast<std::uint32_t>(max_at.y),
                                 static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height),
                                 score,
                                 entry.scale };
    }
    if (!best || best->score < min_score)
        return std::nullopt;
    return best;
}

// The expected scale comes first and so wins ties in best_over_scales. With a prior of 1, a
// 20-pixel side is tried at 20, 25, 16 and 30 pixels; 0.67 gives 13, which scaled_templates drops.
std::array<float, 5> fine_scales(float prior)
{
    return { prior, 1.25f * prior, 0.8f * prior, 1.5f * prior, 0.67f * prior };
}

struct Centre {
    float x = 0.0f;
    float y = 0.0f;
};

// Up to five rough positions per coarse scale, on the shrunken frame; each peak blanks the area in
// which another peak would be the same find.
std::vector<Centre> coarse_centres(cv::Mat const& small_frame, GreyFrame const& small_template, float shrink,
                                   float prior)
{
    std::vector<Centre> centres;
    // These three scales span the same range around the prior as the five fine ones. No minimum
    // score is asked of the peaks: a weak one costs a window, and best_over_scales applies
    // min_score there.
    for (float const coarse : { 0.67f * prior, prior, 1.5f * prior }) {
        std::int64_t const width = rounded_side(coarse, small_template.width);
        std::int64_t const height = rounded_side(coarse, small_template.height);
        if (width >= small_frame.cols || height >= small_frame.rows || width < MIN_COARSE_SIDE ||
            height < MIN_COARSE_SIDE)
            continue;
        GreyFrame const sized = resize(small_template, static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height), ResampleFilter::lanczos3);
        cv::Mat scores = correlation_map(small_frame, view_of(sized));
        if (scores.empty())
            continue;
        for (int peak = 0; peak < MAX_COARSE_PEAKS; ++peak) {
            double max_value = 0.0;
            cv::Point at;
            cv::minMaxLoc(scores, nullptr, &max_value, nullptr, &at);
            // Ends early once the whole map is blanked, which a small map can reach in fewer than
            // five peaks.
            if (!(max_value > static_cast<double>(BLANKED)))
                break;
            // The score position is the match's top-left corner, so half the size is added and the
            // sum taken back to frame pixels: with a shrink of 0.25, a 12-pixel match at 30 has
            // its centre at (30 + 6) / 0.25 = 144.
            centres.push_back({ (static_cast<float>(at.x) + static_cast<float>(width) / 2.0f) / shrink,
                                (static_cast<float>(at.y) + static_cast<float>(height) / 2.0f) / shrink });
            // Blanks one match size to either side of the peak, clipped to the score map: a
            // 12-pixel match at column 30 blanks columns 18 to 41, as the right edge is exclusive.
            int const left = std::max<int>(0, at.x - static_cast<int>(width));
            int const top = std::max<int>(0, at.y - static_cast<int>(height));
            int const right = std::min<int>(scores.cols, at.x + static_cast<int>(width));
            int const bottom = std::min<int>(scores.rows, at.y + static_cast<int>(height));
            scores(cv::Rect(left, top, right - left, bottom - top)).setTo(BLANKED);
        }
    }
    return centres;
}

// Searches the whole frame at full size and returns at most one hit, the best over the prepared
// scales.
std::vector<TemplateHit> direct_search(cv::Mat const& frame, std::span<ScaledTemplate const> fine,
                                       float min_score)
{
    if (frame.empty())
        return {};
    auto hit = best_over_scales(frame, fine, min_score);
    if (!hit)
        return {};
    return { *hit };
}

} // namespace

Result<void> check_icon_file(std::span<std::uint8_t const> bytes)
{
    if (bytes.size() > MAX_ICON_FILE_BYTES)
        return fail("icon file too large: {} bytes", bytes.size());
    if (!image_format_of(bytes))
        return {}; // the decoder refuses it with its own reason
    auto const size = claimed_image_size(bytes);
    if (!size)
        return fail("icon picture size unreadable");
    // A picture exactly at the limit passes: 4096 pixels a side is accepted, 4097 is not.
    if (size->width > MAX_ICON_SIDE_PIXELS || size->height > MAX_ICON_SIDE_PIXELS)
        return fail("icon picture too large: {}×{} pixels", size->width, size->height);
    return {};
}

Result<GreyFrame> decode_gray_image(std::span<std::uint8_t const> bytes)
{
    auto frame = decode_image(bytes);
    if (!frame)
        return std::unexpected(frame.error().context("decode image for template matching"));
    return to_grey(*frame);
}

std::vector<DecodedTemplate> decode_icon_templates(std::span<IconTemplate const> templates)
{
    std::vector<DecodedTemplate> decoded;
    for (auto const& icon : templates) {
        // The check has to come first, as decode_gray_image applies no size limits of its own.
        if (!check_icon_file(icon.bytes))
            continue;
        auto image = decode_gray_image(icon.bytes);
        if (image)
            decoded.push_back({ icon.name, std::move(*image) });
    }
    return decoded;
}

// Scales the gradient so that the strongest edge becomes 255, then spreads each edge by one pixel.
// With a largest magnitude of 400, a magnitude of 100 becomes 100 × 255 / 400 = 63. Each picture
// is scaled by its own maximum, so the absolute edge strength is lost.
GreyFrame edge_map(GreyFrame const& image)
{
    cv::Mat const grey = view_of(image);
    if (grey.empty())
        return { image.width, image.height, std::vector<std::uint8_t>(image.pixels.size(), 0) };
    cv::Mat const magnitude = sobel_magnitudes(grey);
    double largest = 0.0;
    cv::minMaxLoc(magnitude, nullptr, &largest);
    // A flat picture has a largest magnitude of 0; dividing by 1 instead keeps its levels at 0.
    std::uint32_t const scale_to = largest < 2.0 ? 1u : static_cast<std::uint32_t>(largest);

    cv::Mat levels(grey.rows, grey.cols, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y) {
        auto const* in = magnitude.ptr<std::uint16_t>(y);
        auto* out = levels.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x)
            out[x] = static_cast<std::uint8_t>(std::uint32_t { in[x] } * 255u / scale_to);
    }

    GreyFrame edges { image.width, image.height,
                      std::vector<std::uint8_t>(std::size_t { image.width } * image.height) };
    // This matrix writes into the pixels of `edges`. Its size and type must match the dilate
    // output exactly, or OpenCV would allocate a new buffer and leave `edges` at zero.
    cv::Mat thick(grey.rows, grey.cols, CV_8UC1, edges.pixels.data());
    // dilate's default border leaves the pixels outside the picture out of the maximum.
    cv::dilate(levels, thick, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    return edges;
}

std::optional<TemplateHit> match_at_scales(GreyFrame const& picture, GreyFrame const& templ,
                                           std::span<float const> scales, float min_score,
                                           TemplateTransform const& transform)
{
    cv::Mat const view = view_of(picture);
    if (view.empty())
        return std::nullopt;
    auto const prepared = scaled_templates(templ, scales, transform);
    return best_over_scales(view, prepared, min_score);
}

std::vector<TemplateHit> template_match(GreyFrame const& frame, GreyFrame const& templ, float min_score,
                                        float scale_prior, TemplateTransform const& transform)
{
    float const prior = sanitised_prior(scale_prior);
    cv::Mat const frame_view = view_of(frame);
    auto const scales = fine_scales(prior);
    auto const fine = scaled_templates(templ, scales, transform);

    float const longer = static_cast<float>(std::max(templ.width, templ.height));
    // Brings the longer side to 12 pixels, but shrinks to no less than a tenth: 48 pixels give
    // 0.25, 200 give 0.1. A side of 13 gives 0.92 and goes straight to the full-size search.
    float const shrink = std::clamp(COARSE_TEMPLATE_SIDE / longer, 0.1f, 1.0f);
    if (shrink >= 0.9f || frame_view.empty())
        return direct_search(frame_view, fine, min_score);

    // The frame arrives already transformed and is then shrunk, so the template follows the same
    // order here: transform at full size first, shrink after.
    GreyFrame const full_template = transform ? transform(templ) : templ;
    GreyFrame const small_frame = resize(
        frame, static_cast<std::uint32_t>(static_cast<float>(frame.width) * shrink),
        static_cast<std::uint32_t>(static_cast<float>(frame.height) * shrink), ResampleFilter::lanczos3);
    // A thin template keeps at least 4 pixels a side, since coarse_centres skips anything thinner:
    // 48×8 at a shrink of 0.25 would become 12×2 and is made 12×4.
    auto const small_side = [&](std::uint32_t side) {
        return static_cast<std::uint32_t>(
            std::max<std::int64_t>(rounded_side(shrink, side), MIN_COARSE_SIDE));
    };
    GreyFrame const small_template = resize(full_template, small_side(full_template.width),
                                            small_side(full_template.height), ResampleFilter::lanczos3);
    // Also taken when a side of the frame shrinks to 0, as the small template has at least 4
    // pixels a side.
    if (small_template.width >= small_frame.width || small_template.height >= small_frame.height)
        return direct_search(frame_view, fine, min_score);

    auto const found = coarse_centres(view_of(small_frame), small_template, shrink, prior);

    // Centres less than half the expected icon size apart on both axes count as one find, and the
    // first is kept. Without this, several coarse scales could send the same spot to the full-size
    // search.
    float const near_x = static_cast<float>(templ.width) * prior / 2.0f;
    float const near_y = static_cast<float>(templ.height) * prior / 2.0f;
    std::vector<Centre> centres;
    for (auto const& centre : found) {
        bool const merged = std::any_of(centres.begin(), centres.end(), [&](Centre const& kept) {
            return std::abs(kept.x - centre.x) < near_x && std::abs(kept.y - centre.y) < near_y;
        });
        if (!merged)
            centres.push_back(centre);
    }

    // Half the window's side. For 48 pixels and a prior of 1 it is 48 × 1.5 + 24 = 96; the largest
    // fine scale is 72 pixels wide, so away from the frame's edges the icon still fits when its
    // rough centre is off by up to 60 pixels.
    auto const reach_x = static_cast<std::int64_t>(static_cast<float>(templ.width) * prior * 1.5f + 24.0f);
    auto const reach_y = static_cast<std::int64_t>(static_cast<float>(templ.height) * prior * 1.5f + 24.0f);
    std::vector<TemplateHit> hits;
    for (auto const& centre : centres) {
        auto const cx = static_cast<std::int64_t>(centre.x);
        auto const cy = static_cast<std::int64_t>(centre.y);
        std::int64_t const left = std::max<std::int64_t>(cx - reach_x, 0);
        std::int64_t const right = std::min<std::int64_t>(cx + reach_x, frame.width);
        std::int64_t const top = std::max<std::int64_t>(cy - reach_y, 0);
        std::int64_t const bottom = std::min<std::int64_t>(cy + reach_y, frame.height);
        if (right <= left || bottom <= top)
            continue;
        cv::Mat const window =
            frame_view(cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                static_cast<int>(bottom - top)));
        auto hit = best_over_scales(window, fine, min_score);
        if (!hit)
            continue;
        // Moves the hit from window to frame coordinates: 10 in a window starting at 52 becomes
        // 62. This has to precede the comparison below, whose kept hits are already in frame
        // coordinates.
        hit->x += static_cast<std::uint32_t>(left);
        hit->y += static_cast<std::uint32_t>(top);
        // Overlapping windows can find the same icon twice, so a hit closer than the template's
        // unscaled size to a kept one on both axes is dropped. The 64-bit difference cannot wrap
        // as an unsigned one would.
        bool const repeated = std::any_of(hits.begin(), hits.end(), [&](TemplateHit const& kept) {
            return std::abs(std::int64_t { kept.x } - hit->x) < templ.width &&
                   std::abs(std::int64_t { kept.y } - hit->y) < templ.height;
        });
        if (!repeated)
            hits.push_back(*hit);
    }
    // Hits of equal score stay in the order in which they were found.
    std::stable_sort(hits.begin(), hits.end(),
                     [](TemplateHit const& a, TemplateHit const& b) { return a.score > b.score; });
    return hits;
}

// Centres are compared with their half pixels: a hit at 10 that is 5 wide counts at 12.5.
std::vector<NamedTemplateHit> hits_in_region(std::span<NamedTemplateHit const> hits, float x0, float x1,
                                             float y0, float y1)
{
    std::vector<NamedTemplateHit> inside;
    for (auto const& named : hits) {
        float const cx = static_cast<float>(named.hit.x) + static_cast<float>(named.hit.width) / 2.0f;
        float const cy = static_cast<float>(named.hit.y) + static_cast<float>(named.hit.height) / 2.0f;
        if (x0 <= cx && cx < x1 && y0 <= cy && cy < y1)
            inside.push_back(named);
    }
    return inside;
}

// Averages the raw magnitudes without scaling them to the picture's maximum, so results from
// different pictures can be compared with each other.
float mean_gradient(GreyFrame const& image)
{
    cv::Mat const grey = view_of(image);
    if (grey.empty())
        return 0.0f;
    cv::Mat const magnitude = sobel_magnitudes(grey);
    float sum = 0.0f;
    for (int y = 0; y < magnitude.rows; ++y) {
        auto const* row = magnitude.ptr<std::uint16_t>(y);
        for (int x = 0; x < magnitude.cols; ++x)
            sum += static_cast<float>(row[x]);
    }
    return sum / (static_cast<float>(image.width) * static_cast<float>(image.height));
}

bool edge_contrast_ok(GreyFrame const& frame, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, GreyFrame const& templ)
{
    // The sums are made in 64 bits so that a large width cannot wrap round and count as inside the
    // frame.
    if (x < 0 || y < 0 || width == 0 || height == 0 || std::uint64_t(x) + width > frame.width ||
        std::uint64_t(y) + height > frame.height)
        return true;
    // The template is resized to the box's own size, so both means are taken over the same number
    // of pixels.
    float const expected = mean_gradient(resize(templ, width, height, ResampleFilter::lanczos3));
    if (expected <= FLOAT_EPSILON)
        return true;
    float const found = mean_gradient(
        crop(frame, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width, height));
    // With an expected mean of 40 the box needs about 14; a box at 13 is turned down as too flat.
    return found >= 0.35f * expected;
}

} // namespace korivane
