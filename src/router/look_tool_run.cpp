/*
 * Runs the looks a model can ask for: earlier screenshots, text in a region, a region at full
 * resolution, and the elements in a region. run_look_tool picks the look by name; the look wraps
 * its result with a trace, or returns an error text for the model. Regions arrive on a scale of 0
 * to 1000 and are turned into pixels of the frame or the element tree, and element lines go back
 * to that scale, so the model works in one coordinate system. No state is kept between calls.
 */
#include "router/look_tool_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/frame_encoding.h"
#include "gfx/crop.h"
#include "gfx/resample.h"
#include "router/look_tools.h"
#include "util/base64.h"
#include "util/json/members.h"
#include "util/runtime.h"

namespace korivane {

namespace {

using json::member;

// In pixels for each side: a side of 16 is accepted, 15 is not.
constexpr std::uint32_t MIN_FRAME_REGION = 16;
// The largest side still refused, so an element region needs at least 8 pixels each way.
constexpr std::int32_t MAX_THIN_TREE_REGION = 7;
constexpr float INSPECT_MAX_SIDE = 2048.0f;
constexpr std::uint8_t INSPECT_QUALITY = 90;
// Both OCR limits apply to the picture after doubling, not to the crop.
constexpr std::uint64_t OCR_MAX_SIDE = 8000;
constexpr std::uint64_t OCR_MAX_PIXELS = 16'000'000;
constexpr std::size_t MAX_TEXT_LINES = 80;
constexpr std::size_t MAX_ELEMENT_LINES = 60;
constexpr std::string_view KEEP_SENTENCE = " If you will need something from it again, put it in keep.";

// Errors have no trace, so the runners make no record for them.
LookResult error_reply(std::string_view text)
{
    return { LookError { std::string(text) }, std::nullopt };
}

// x0, y0, x1, y1 as the model gave them; a missing member or one that is not a number spans the
// whole screen.
std::array<double, 4> region_values(json::Value const& arguments)
{
    // Each member is replaced on its own, so giving only y0 = 500 selects the lower half. The
    // values are neither limited nor ordered here: scaled_edge limits them and the callers swap
    // reversed edges.
    std::array<double, 4> values { 0, 0, 1000, 1000 };
    char const* const keys[] = { "x0", "y0", "x1", "y1" };
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto const* value = member(arguments, keys[i]); value && value->is_number())
            values[i] = value->get<double>();
    }
    return values;
}

// round(value / 1000 × size), halves away from zero, saturated into 0 .. size.
template<typename Int>
Int scaled_edge(double value, Int size)
{
    // The value 333 on a width of 1920 gives 639.36, so pixel 639.
    double const pixel = std::round(value / 1000.0 * static_cast<double>(size));
    // Written as a negation so that NaN, which fails every comparison, also ends up at 0.
    if (!(pixel > 0))
        return 0;
    // Compared before the cast, because converting a double outside the integer's range is
    // undefined.
    return pixel >= static_cast<double>(size) ? size : static_cast<Int>(pixel);
}

// The way back from pixels to the model's scale: edge 500 with origin 100 and size 800 gives 500.
// Edges outside the window are pulled to 0 or 1000. The size must not be zero;
// list_region_elements checks that before any line is formatted.
std::int32_t on_grid(double edge, double origin, double size)
{
    double const position = std::round((edge - origin) / size * 1000.0);
    return static_cast<std::int32_t>(std::clamp(position, 0.0, 1000.0));
}

// With 83 lines and a cap of 80, the first 80 are followed by "(3 more lines not shown; read a
// smaller region)". The note tells the model how to reach the rest.
std::string lines_with_cap(std::vector<std::string> const& lines, std::size_t cap, std::string_view none,
                           std::string_view what)
{
    if (lines.empty())
        return std::string(none);
    if (lines.size() <= cap)
        return fmt::format("{}", fmt::join(lines, "\n"));
    return fmt::format("{}\n({} more {} not shown; read a smaller region)",
                       fmt::join(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(cap), "\n"),
                       lines.size() - cap, what);
}

std::array<std::int32_t, 4> as_region(PixelRegion const& region)
{
    return { static_cast<std::int32_t>(region.left), static_cast<std::int32_t>(region.top),
             static_cast<std::int32_t>(region.right), static_cast<std::int32_t>(region.bottom) };
}

// Right and bottom are exclusive. The edges must be in order, since these unsigned subtractions
// would wrap otherwise; region_to_frame_rect sees to that.
RgbaFrame crop_region(RgbaFrame const& frame, PixelRegion const& region)
{
    return crop(frame, region.left, region.top, region.right - region.left, region.bottom - region.top);
}

std::optional<std::uint64_t> non_negative_integer(json::Value const& value)
{
    // The unsigned form is tried first, because a number above the signed 64-bit range can only be
    // read that way.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Accepts a "turns" list, a single "turn" or both, with the list first. Entries that are not
// non-negative integers are ignored.
LookResult recall(json::Value const& arguments, LookContext const& context)
{
    std::vector<std::uint64_t> requested;
    if (auto const* turns = member(arguments, "turns"); turns && turns->is_array()) {
        for (auto const& turn : *turns) {
            if (auto number = non_negative_integer(turn))
                requested.push_back(*number);
        }
    }
    if (auto const* turn = member(arguments, "turn")) {
        if (auto number = non_negative_integer(*turn))
            requested.push_back(*number);
    }
    // Removes a repeat that directly follows its equal, so turns [3] together with turn 3 asks for
    // one picture. The order asked for is kept.
    requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
    // The inner minimum keeps resize from adding zero turns, and a limit of 0 still allows one.
    // The cut comes before the lookup, so a turn that is not found uses up a place.
    requested.resize(std::min<std::size_t>(requested.size(), std::max<std::uint64_t>(context.recall_max, 1)));

    LookPictures pictures;
    LookTrace trace { std::string(LOOK_RECALL), {}, std::nullopt, {} };
    if (context.recall) {
        for (auto const turn : requested) {
            auto const screen = std::ranges::find(*context.recall, turn, &RecallScreen::turn);
            // Unknown turns are skipped; the look fails only when none is found.
            if (screen == context.recall->end())
                continue;
            pictures.pictures.push_back(screen->picture);
            trace.turns.push_back(turn);
        }
    }
    if (trace.turns.empty())
        return error_reply(LOOK_NO_SUCH_TURN);
    // Built from the turns found, not those requested, so the numbers match the pictures one for
    // one.
    pictures.caption = trace.turns.size() == 1
                           ? fmt::format("the screenshot from turn {}.{}", trace.turns.front(), KEEP_SENTENCE)
                           : fmt::format("the screenshots from turns {}, in that order.{}",
                                         fmt::join(trace.turns, ", "), KEEP_SENTENCE);
    return { std::move(pictures), std::move(trace) };
}

LookResult read_text(json::Value const& arguments, LookContext const& context, LookServices const& services)
{
    // The recogniser is optional; calling an empty function object would throw.
    if (!services.recognize_text)
        return error_reply(LOOK_NOT_AVAILABLE);
    std::optional<RegionAnswer> answer;
    try {
        // The task keeps its own share of the frame: the request may give up on the look, but the
        // pool still runs it to the end.
        auto task = run_blocking([frame = context.frame, arguments, recognize = services.recognize_text] {
            return read_region_text(*frame, arguments, recognize);
        });
        // Waits for the result. An exception from the task surfaces here and becomes an error
        // reply, so it does not break off the exchange.
        answer = task.get();
    } catch (std::exception const&) {
        return error_reply(LOOK_TEXT_UNREADABLE);
    }
    if (!answer)
        return error_reply(LOOK_REGION_TOO_SMALL);
    // The trace must copy the text before the next line moves it into the reply.
    LookTrace trace { std::string(LOOK_READ_TEXT), {}, answer->text, answer->region };
    return { LookText { std::move(answer->text) }, std::move(trace) };
}

LookResult inspect(json::Value const& arguments, LookContext const& context)
{
    auto answer = inspect_region(*context.frame, arguments);
    if (!answer)
        return error_reply(LOOK_REGION_TOO_SMALL);
    // The answer's text is the encoded picture here, so the trace records only the region.
    LookTrace trace { std::string(LOOK_INSPECT), {}, std::nullopt, answer->region };
    return { LookPictures { { std::move(answer->text) }, "the region at full resolution" },
             std::move(trace) };
}

LookResult ui_tree(json::Value const& arguments, LookContext const& context)
{
    if (!context.ui_tree)
        return error_reply(LOOK_REGION_TOO_SMALL);
    auto answer = list_region_elements(*context.ui_tree, arguments);
    if (!answer)
        return error_reply(LOOK_REGION_TOO_SMALL);
    LookTrace trace { std::string(LOOK_UI_TREE), {}, answer->text, answer->region };
    return { LookText { std::move(answer->text) }, std::move(trace) };
}

} // namespace

// The arguments come from the model and are not checked beforehand; each look handles missing or
// odd members itself.
LookResult run_look_tool(std::string_view name, json::Value const& arguments, LookContext const& context,
                         LookServices const& services)
{
    if (name == LOOK_RECALL)
        return recall(arguments, context);
    if (name == LOOK_UI_TREE)
        return ui_tree(arguments, context);
    // The two looks below dereference the frame. Recall and the element list do not use it, so
    // they come first and work without one.
    if (!context.frame)
        return error_reply(LOOK_NOT_AVAILABLE);
    if (name == LOOK_READ_TEXT)
        return read_text(arguments, context, services);
    // Every name not matched above is treated as inspect.
    return inspect(arguments, context);
}

// On a 1920 by 1080 frame, x from 750 to 250 and y from 0 to 500 give left 480, top 0, right 1440
// and bottom 540.
std::optional<PixelRegion> region_to_frame_rect(std::uint32_t width, std::uint32_t height,
                                                json::Value const& arguments)
{
    auto const [x0, y0, x1, y1] = region_values(arguments);
    std::uint32_t const px0 = scaled_edge(x0, width);
    std::uint32_t const px1 = scaled_edge(x1, width);
    std::uint32_t const py0 = scaled_edge(y0, height);
    std::uint32_t const py1 = scaled_edge(y1, height);
    // The model may give the corners in either order; sorting them also keeps the subtractions
    // below from wrapping.
    PixelRegion const region { std::min(px0, px1), std::min(py0, py1), std::max(px0, px1),
                               std::max(py0, py1) };
    if (region.right - region.left < MIN_FRAME_REGION || region.bottom - region.top < MIN_FRAME_REGION)
        return std::nullopt;
    return region;
}

// Returns nothing when the region is too small or the JPEG cannot be encoded. The region returned
// is in pixels of the frame, even when the picture was reduced.
std::optional<RegionAnswer> inspect_region(RgbaFrame const& frame, json::Value const& arguments)
{
    auto const region = region_to_frame_rect(frame.width, frame.height, arguments);
    if (!region)
        return std::nullopt;
    RgbaFrame picture = crop_region(frame, *region);
    std::uint32_t const longer = std::max(picture.width, picture.height);
    if (static_cast<float>(longer) > INSPECT_MAX_SIDE) {
        // One factor for both sides keeps the proportions: 3840 by 2160 becomes 2048 by 1152.
        // Smaller crops are never enlarged here.
        float const factor = INSPECT_MAX_SIDE / static_cast<float>(longer);
        auto fitted = [factor](std::uint32_t side) {
            // The lower bound of 1 keeps the short side of a very thin strip from rounding to
            // zero.
            return std::max<std::uint32_t>(
                1, static_cast<std::uint32_t>(std::round(static_cast<float>(side) * factor)));
        };
        picture = resize(picture, fitted(picture.width), fitted(picture.height), ResampleFilter::lanczos3);
    }
    auto jpeg = encode_jpeg(picture, INSPECT_QUALITY);
    if (!jpeg)
        return std::nullopt;
    return RegionAnswer { base64_encode(*jpeg), as_region(*region) };
}

std::optional<RegionAnswer> read_region_text(RgbaFrame const& frame, json::Value const& arguments,
                                             TextRecognizer const& recognize)
{
    auto const region = region_to_frame_rect(frame.width, frame.height, arguments);
    if (!region)
        return std::nullopt;
    RgbaFrame picture = crop_region(frame, *region);
    // Widened to 64 bits so that the products in the size test below cannot overflow 32 bits.
    std::uint64_t const w = picture.width;
    std::uint64_t const h = picture.height;
    double scale = 1;
    // The recogniser reads small text better enlarged, as long as the picture stays a sane size.
    if (2 * std::max(w, h) <= OCR_MAX_SIDE && 4 * w * h <= OCR_MAX_PIXELS) {
        // A crop of 1920 by 1080 is doubled to about 8.3 million pixels. One of 2560 by 1600 would
        // reach 16.4 million, over the limit, and is read as it is.
        picture = resize(picture, picture.width * 2, picture.height * 2, ResampleFilter::lanczos3);
        scale = 2;
    }
    auto entries = recognize(picture);
    if (!entries)
        return std::nullopt;
    // The entries are positioned in the possibly enlarged crop, so the scale and the region's
    // corner go along to relate them to the whole frame.
    auto const lines =
        format_ocr_lines(*entries, scale, region->left, region->top, frame.width, frame.height);
    return RegionAnswer { lines_with_cap(lines, MAX_TEXT_LINES, "No text was found in that region.", "lines"),
                          as_region(*region) };
}

std::optional<RegionAnswer> list_region_elements(LookTree const& tree, json::Value const& arguments)
{
    // An empty tree rectangle has no scale to map onto, and on_grid would divide by its size.
    if (tree.width <= 0 || tree.height <= 0)
        return std::nullopt;
    auto const [x0, y0, x1, y1] = region_values(arguments);
    // These edges count from the tree's origin, not from the screen's.
    std::int32_t const px0 = scaled_edge(x0, tree.width);
    std::int32_t const px1 = scaled_edge(x1, tree.width);
    std::int32_t const py0 = scaled_edge(y0, tree.height);
    std::int32_t const py1 = scaled_edge(y1, tree.height);
    std::int32_t const left = std::min(px0, px1);
    std::int32_t const right = std::max(px0, px1);
    std::int32_t const top = std::min(py0, py1);
    std::int32_t const bottom = std::max(py0, py1);
    if (right - left <= MAX_THIN_TREE_REGION || bottom - top <= MAX_THIN_TREE_REGION)
        return std::nullopt;

    // 64-bit arithmetic: element rectangles come from other programs and may be anything.
    std::int64_t const max_width = std::int64_t { right - left } * 3 / 2;
    // One and a half times the region's side: for a region 400 pixels high, an element up to 600
    // high is still listed.
    std::int64_t const max_height = std::int64_t { bottom - top } * 3 / 2;
    // Pointers into the tree's own list avoid copying elements; they are used only within this
    // call.
    std::vector<UiTreeNode const*> selected;
    for (auto const& element : tree.elements) {
        Rect const& rect = element.rect;
        // The centre decides, so an element that sticks out is listed when its middle lies inside.
        // The origin is subtracted to match the region: x 300, width 100 and origin 100 give 250.
        std::int64_t const cx = std::int64_t { rect.x } + rect.width / 2 - tree.origin_x;
        std::int64_t const cy = std::int64_t { rect.y } + rect.height / 2 - tree.origin_y;
        if (cx < left || cx > right || cy < top || cy > bottom)
            continue;
        // Containers far larger than the region would bury what it holds.
        if (rect.width > max_width || rect.height > max_height)
            continue;
        selected.push_back(&element);
    }
    // Rows are bands of 8 pixels, so slightly uneven neighbours still read left to right: y 17 and
    // y 22 share a band, y 24 starts the next. Elements with equal keys stay in the reader's
    // order.
    std::ranges::stable_sort(selected, [](UiTreeNode const* a, UiTreeNode const* b) {
        return std::pair(a->rect.y / 8, a->rect.x) < std::pair(b->rect.y / 8, b->rect.x);
    });

    std::vector<std::string> lines;
    lines.reserve(selected.size());
    for (auto const* element : selected)
        lines.push_back(format_element_line(*element, tree.origin_x, tree.origin_y, tree.width, tree.height));
    // An empty selection is still an answer, not an error. The region returned is in pixels from
    // the tree's origin.
    return RegionAnswer { lines_with_cap(lines, MAX_ELEMENT_LINES, "No accessible elements in that region.",
                                         "elements"),
                          { left, top, right, bottom } };
}

// In a 1000 by 1000 window at the origin, a disabled element at 100, 50 of size 200 by 30, with
// role button and name Save, gives: [100,50,300,80] button "Save" disabled.
std::string format_element_line(UiTreeNode const& element, std::int32_t origin_x, std::int32_t origin_y,
                                std::int32_t width, std::int32_t height)
{
    // Held as doubles so that adding the width or height to an extreme position cannot overflow an
    // integer.
    double const x = element.rect.x;
    double const y = element.rect.y;
    std::string line =
        fmt::format("[{},{},{},{}] {}", on_grid(x, origin_x, width), on_grid(y, origin_y, height),
                    on_grid(x + element.rect.width, origin_x, width),
                    on_grid(y + element.rect.height, origin_y, height), element.role);
    if (!element.name.empty())
        line += fmt::format(" \"{}\"", element.name);
    if (element.toggle)
        line += fmt::format(" {}", *element.toggle);
    // An unknown selection state is treated as not selected, and neither is mentioned.
    if (element.selected.value_or(false))
        line += " selected";
    // A partly expanded control reads as expanded; a control that neither expands nor collapses
    // says nothing.
    if (element.expanded)
        line += *element.expanded ? " expanded" : " collapsed";
    if (!element.enabled)
        line += " disabled";
    // A value equal to the name is left out, since it would only repeat the quoted text.
    if (element.value && *element.value != element.name)
        line += fmt::format(" value=\"{}\"", *element.value);
    return line;
}

} // namespace korivane
