/*
 * Locates a target on the screen by its text. One run gets a picture, has it read, matches the
 * target text against the items and then takes a road that depends on whether icons apply and
 * whether the text was found. A text hit must be corroborated by what lies under it, by its line,
 * by nearby text or by the model's box; templates and OCR of a smaller region serve as other ways
 * to a hit. The stages share one context and write their findings into one trace, where later
 * stages read what earlier ones stored, so their order matters.
 */
#include "locator/ocr_tier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "capture/frame_encoding.h"
#include "capture/own_windows.h"
#include "capture/window_capture.h"
#include "gfx/image_decode.h"
#include "locator/hit_verification.h"
#include "locator/ocr_match.h"
#include "util/atomic_file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::ocr" };

constexpr std::uint8_t FALLBACK_JPEG_QUALITY = 80;
// Limits the texts copied into the trace; matching still sees the whole item list.
constexpr std::size_t SAMPLE_TEXTS = 30;

// The picture OCR reads and where it came from.
struct ObtainedFrame {
    // Its picture is empty when the encoded bytes could not be decoded; run_ocr_tiers then hands
    // the bytes themselves to the recogniser.
    OcrFrame frame;
    // The encoded picture, kept for the debug copy; captures are encoded only when one is asked for.
    std::vector<std::uint8_t> bytes;
    // The picture the model saw: only then may a hit be compared with the live screen.
    bool freshness_allowed = false;
};

OcrFrame decoded_frame(std::span<std::uint8_t const> bytes, Rect const& rect)
{
    OcrFrame frame;
    frame.rect = rect;
    if (auto picture = decode_image(bytes)) {
        frame.width = picture->width;
        frame.height = picture->height;
        frame.picture = std::move(*picture);
    }
    return frame;
}

Result<ObtainedFrame> captured_frame(RgbaFrame picture, Rect const& rect, bool needs_bytes)
{
    ObtainedFrame obtained;
    // The encoding needs the pixels, so it has to come before the picture is moved into the frame.
    if (needs_bytes)
        obtained.bytes = TRY(encode_png_for_ocr(picture));
    obtained.frame.rect = rect;
    obtained.frame.width = picture.width;
    obtained.frame.height = picture.height;
    obtained.frame.picture = std::move(picture);
    return obtained;
}

// The sent frame; else the target window, the window in front, and last the primary monitor.
Result<ObtainedFrame> obtain_frame(LocatorPorts const& ports, LocateRequest const& request,
                                   SentFrame const& sent)
{
    bool const needs_bytes = request.debug_ocr_image_path.has_value();
    if (sent.picture) {
        // The recogniser reads the pixels; the PNG is made only for the debug copy.
        ObtainedFrame obtained;
        // A sent picture without a PNG leaves the bytes empty, and run_ocr_tiers then writes no
        // debug copy.
        if (needs_bytes)
            if (auto const& png = sent.picture->png())
                obtained.bytes = *png;
        auto const& pixels = sent.picture->pixels();
        obtained.frame = OcrFrame { pixels, sent.rect, pixels.width, pixels.height };
        obtained.freshness_allowed = true;
        return obtained;
    }
    auto const own = own_window_rects(ports.windows);
    if (request.target_window) {
        // A capture that fails is not an error here: control falls through to the next source, and
        // only a failure of the monitor capture fails the whole call.
        if (auto capture = capture_window(ports.capture(), *request.target_window, own))
            return captured_frame(std::move(capture->frame), capture->rect, needs_bytes);
    }
    if (auto capture = capture_foreground_window(ports.capture(), own))
        return captured_frame(std::move(capture->frame), capture->rect, needs_bytes);
    auto jpeg = TRY(capture_primary_monitor_jpeg(ports.displays, ports.grabber, FALLBACK_JPEG_QUALITY));
    // The capture is shrunk to fit the model's frame size: with the monitor's rectangle as the
    // frame's, its boxes map back onto the screen like every other frame's.
    auto const monitor = primary_monitor_rect(ports.displays).value_or(Rect {});
    // Initialisers in braces run from left to right, so the JPEG is decoded before it is moved
    // from. The bytes are kept even without a debug request, as OCR falls back on them when
    // decoding fails.
    ObtainedFrame obtained { decoded_frame(jpeg, monitor), std::move(jpeg), false };
    return obtained;
}

void write_debug_copy(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    // The debug copy is a side product: a directory that cannot be made shows up as a failed
    // write, which is logged and does not stop the search.
    std::error_code ignored;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    auto const written = write_file_atomically(
        path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
    if (!written)
        LOG.warn("debug_ocr_image_path write failed: {}", written.error().render());
}

// Besides filling in the recognition, this clears the results of the later stages, so it must run
// before matching and corroboration store theirs; called after them it would wipe them out.
void record_recognition(OcrTrace& trace, OcrOutput const& output)
{
    trace.ran = true;
    trace.recognizer = output.recognizer;
    trace.line_count = 0;
    trace.word_count = 0;
    // The weight tells the kinds apart: line items carry 1.0 and words 0.95. The conditional
    // yields the counter itself, so the increment changes the chosen one.
    for (auto const& item : output.items)
        ++(item.weight >= 1.0f ? trace.line_count : trace.word_count);
    trace.sample_texts.clear();
    for (std::size_t i = 0; i < std::min(output.items.size(), SAMPLE_TEXTS); ++i)
        trace.sample_texts.push_back(output.items[i].text);
    trace.strategy_used.reset();
    trace.tier_reached = 0;
    trace.candidates.clear();
    trace.corroboration.reset();
    trace.freshness.reset();
    trace.region_ocr_attempted = false;
}

// The model's box and the rejected boxes in picture pixels.
struct MappedBoxes {
    std::optional<Rect> model_box;
    std::vector<AvoidBox> avoid;
};

MappedBoxes map_boxes(LocateRequest const& request, OcrFrame const& frame)
{
    MappedBoxes mapped;
    auto const& f = frame.rect;
    // A box can be scaled only between two areas that both have an extent. When the monitor's
    // rectangle is unknown the frame's is empty, and the later stages run without a model box.
    if (request.ai_bbox && f.width != 0 && f.height != 0 && frame.width != 0 && frame.height != 0)
        mapped.model_box = screen_to_frame_rect(*request.ai_bbox, f, frame.width, frame.height);
    for (auto const& box : request.avoid) {
        auto const m = screen_to_frame_rect(box, f, frame.width, frame.height);
        mapped.avoid.push_back(
            { m.x, m.y, static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height) });
    }
    return mapped;
}

// What every stage after recognition reads.
struct OcrContext {
    // The references point at locals of run_ocr_tiers and at its arguments, so a context must not
    // outlive that call.
    LocatorPorts const& ports;
    std::string_view target_text;
    LocateRequest const& request;
    ObtainedFrame const& obtained;
    OcrOutput const& output;
    MappedBoxes const& mapped;
    // Stages take the context as const yet still write here, as constness does not reach through a
    // reference member.
    LocateTrace& trace;
    std::chrono::milliseconds role_check_limit;

    OcrFrame const& frame() const { return obtained.frame; }
};

TemplateQuery template_query(OcrContext const& ctx)
{
    // The model's box goes in as picture pixels, already mapped, while the other values are passed
    // on as the request holds them.
    return { ctx.request.icon_templates, ctx.request.hint_region, ctx.mapped.model_box,
             ctx.request.scale_prior, ctx.request.trust_ai_bbox };
}

// The template tier with all the pack's icons; a hit outside the rejected boxes ends the road.
std::optional<TierEnd> try_templates(OcrContext const& ctx)
{
    auto outcome = template_tier(ctx.ports.displays, ctx.frame(), template_query(ctx));
    // The trace is stored before the hit is judged, so a run that found nothing or hit a rejected
    // box leaves its record too.
    ctx.trace.template_trace = std::move(outcome.trace);
    // Both boxes are in screen pixels here: the request's own rejected boxes are used, not the
    // mapped ones that the text matcher gets.
    if (!outcome.located || centre_in_any(outcome.located->bbox, ctx.request.avoid))
        return std::nullopt;
    return TierEnd { { FinalDecision::Kind::hit_template, {} }, std::move(outcome.located) };
}

bool text_role(std::optional<std::string> const& role)
{
    // An absent role equals none of these words, so it does not count as a text role.
    return role == "text" || role == "other" || role == "heading";
}

std::optional<std::string> distinct_nearby_text(std::optional<std::string> const& nearby,
                                                std::string_view target)
{
    // A nearby text equal to the target is dropped, or the hit could serve as its own anchor: "
    // save" next to the target "Save" gives nothing.
    if (!nearby || equals_ignoring_ascii_case(unicode::trim(*nearby), unicode::trim(target)))
        return std::nullopt;
    return nearby;
}

TierEnd hit(FinalDecision::Kind kind, LocatedElement located)
{
    return { { kind, {} }, std::move(located) };
}

TierEnd corroborate(OcrContext const& ctx, OcrMatchResult const& match, bool icon_target,
                    bool templates_tried)
{
    // Callers check that there is a hit before they call; the item belongs to the OCR output held
    // by the context.
    auto const& item = *match.hit;
    auto const& frame = ctx.frame();
    auto const screen_box = frame_to_screen_rect(item.box, frame.rect, frame.width, frame.height);
    auto const centre = centre_of(screen_box);
    auto const cx = static_cast<std::int32_t>(centre.x);
    auto const cy = static_cast<std::int32_t>(centre.y);

    // This test comes first and is final: a special class under the centre rejects the hit before
    // any fact is gathered, and no icon search follows.
    if (auto leaf = special_hit_test_class(ctx.ports.a11y, cx, cy))
        return { FinalDecision::rejected_by_hit_test(std::move(*leaf)), std::nullopt };
    auto const kind = hit_test_role_check(ctx.ports.a11y, cx, cy, ctx.role_check_limit);
    auto const isolation = ocr_isolation(item.box, ctx.target_text, ctx.output.items);

    CorroborationFacts facts;
    facts.kind = kind.category;
    facts.isolation_ok =
        isolation_is_ok(isolation.line_len, isolation.isolation, ctx.request.target_role, kind.category);
    // The anchor must be settled before the model's box is weighed, because an anchor found here
    // keeps a distant box from counting as disagreement.
    if (auto nearby = distinct_nearby_text(ctx.request.nearby_text, ctx.target_text))
        facts.near_anchor = check_near_anchor(item.box, *nearby, ctx.target_text, ctx.output.items,
                                              frame.width, frame.height);
    bool near_ai_bbox = false;
    bool const trusted = ctx.request.trust_ai_bbox;
    if (ctx.mapped.model_box) {
        // Nearness is always recorded in the trace, but it counts as a fact for the decision only
        // when the request trusts the model's box.
        near_ai_bbox = is_near_model_box(item.box, *ctx.mapped.model_box, frame.width, frame.height);
        facts.near_model_box = near_ai_bbox && trusted;
        if (trusted && !near_ai_bbox && !facts.near_anchor)
            facts.model_box_disagrees =
                disagrees_with_model_box(item.box, *ctx.mapped.model_box, frame.width, frame.height);
    }
    facts.icon_target = icon_target;
    // The word is searched for anywhere in the name, as the tier may carry a prefix: "fuzzy-t2"
    // and "nb-fuzzy-t2" both count. The name is there because run_ocr_tiers stores it before the
    // branch.
    facts.fuzzy =
        ctx.trace.ocr.strategy_used && ctx.trace.ocr.strategy_used->find("fuzzy") != std::string::npos;
    facts.text_role = text_role(ctx.request.target_role);
    bool const accepted = corroboration_accepts(facts);

    CorroborationTrace record;
    if (kind.category != HitPointCategory::unknown && !kind.control_type.empty())
        record.uia_control_type = kind.control_type;
    record.uia_interactive = kind.category == HitPointCategory::interactive;
    record.isolation = isolation.isolation;
    record.isolation_line_len = isolation.line_len;
    record.isolation_ok = facts.isolation_ok;
    record.near_anchor = facts.near_anchor;
    record.near_ai_bbox = near_ai_bbox;
    record.bbox_decisive = trusted;
    record.ai_bbox_disagrees = facts.model_box_disagrees;
    record.accepted = accepted;
    // Stored before the outcome is acted on, so rejected hits can be explained as well; the
    // snapping below also relies on the record being there.
    ctx.trace.ocr.corroboration = record;

    // An accepted exact text hit needs no icon to back it; neither does a second template run.
    if (!(templates_tried || (accepted && !facts.fuzzy)))
        if (auto end = try_templates(ctx))
            return std::move(*end);

    // A hit that was not accepted gets this far only after the template tier has failed too,
    // either in branch or just above.
    if (!accepted)
        return { FinalDecision::rejected_uncorroborated(fmt::format(
                     "uia={} fuzzy={} isolation={:.2f}/{} anchor={} ai_bbox={} ai_bbox_disagrees={}",
                     kind_word(kind.category), facts.fuzzy, isolation.isolation, isolation.line_len,
                     facts.near_anchor, facts.near_model_box, facts.model_box_disagrees)),
                 std::nullopt };
    // A true result means that the text is no longer there. Pictures captured by this run skip the
    // check, as the model never saw them.
    if (ctx.obtained.freshness_allowed &&
        verify_hit_freshness(ctx.ports, ctx.trace.ocr, frame, screen_box, ctx.target_text))
        return { { FinalDecision::Kind::gone, {} }, std::nullopt };
    auto box = screen_box;
    // The box of the element under the centre replaces the text's box only if it fits that box and
    // the frame's size; otherwise the text's own box is returned.
    if (kind.box && box_fits_reference(*kind.box, screen_box, frame.rect.width, frame.rect.height)) {
        box = *kind.box;
        ctx.trace.ocr.corroboration->snapped_to_uia = true;
    }
    return hit(FinalDecision::Kind::hit_ocr, { box, item.text, "Ocr", item.weight });
}

// Text found nothing: OCR of the region around the model's box, then the icons.
TierEnd after_text_failed(OcrContext const& ctx)
{
    // The flag follows the presence of a model box, not the outcome of the call below.
    ctx.trace.ocr.region_ocr_attempted = ctx.mapped.model_box.has_value();
    auto region = ocr_region_tier(
        ctx.ports.ocr, ctx.frame(),
        { ctx.target_text, ctx.mapped.model_box, ctx.request.target_role, ctx.request.nearby_text });
    // A region hit inside a rejected box is ignored and the icons get their turn, whereas one that
    // has gone stale ends the search at once.
    if (region && !centre_in_any(region->bbox, ctx.request.avoid)) {
        if (ctx.obtained.freshness_allowed &&
            verify_hit_freshness(ctx.ports, ctx.trace.ocr, ctx.frame(), region->bbox, ctx.target_text))
            return { { FinalDecision::Kind::gone, {} }, std::nullopt };
        return hit(FinalDecision::Kind::hit_ocr, std::move(*region));
    }
    // The templates cannot have run yet, as branch comes here only when icons do not apply.
    if (auto end = try_templates(ctx))
        return std::move(*end);
    return { { FinalDecision::Kind::miss, {} }, std::nullopt };
}

TierEnd branch(OcrContext const& ctx, OcrMatchResult const& match)
{
    // Where icons apply, they go before the text, and a text hit is then judged by the stricter
    // rules for icon targets. Without a text hit this road ends in a miss and OCR of the region is
    // not tried.
    if (ctx.request.icons_apply) {
        bool const templates_tried = !ctx.request.icon_templates.empty();
        if (templates_tried)
            if (auto end = try_templates(ctx))
                return std::move(*end);
        if (match.hit)
            return corroborate(ctx, match, true, templates_tried);
        return { { FinalDecision::Kind::miss, {} }, std::nullopt };
    }
    if (match.hit)
        return corroborate(ctx, match, false, false);
    return after_text_failed(ctx);
}

} // namespace

std::string_view kind_word(HitPointCategory kind)
{
    switch (kind) {
    case HitPointCategory::interactive:
        return "interactive";
    case HitPointCategory::content:
        return "content";
    // Unknown shares the final return, which also covers a value outside the enumerators. With no
    // default label, a compiler can warn when a new kind is not handled.
    case HitPointCategory::unknown:
        break;
    }
    return "unknown";
}

// Weighs the gathered facts by what was found under the hit. An interactive element is enough by
// itself, even against the model's box; for the other kinds a disagreeing box overrules everything
// else.
bool corroboration_accepts(CorroborationFacts const& f)
{
    bool accepted = false;
    switch (f.kind) {
    case HitPointCategory::interactive:
        return true;
    case HitPointCategory::content:
        // With an anchor, a hit that is not isolated can still pass if it is an exact match for a
        // text role near the trusted box, such as a word inside a paragraph. Without an anchor
        // isolation is required, and a fuzzy match or icon target needs the model's box as well.
        if (f.near_anchor)
            accepted = f.isolation_ok || (f.near_model_box && !f.icon_target && !f.fuzzy && f.text_role);
        else
            accepted = f.isolation_ok && ((!f.fuzzy && !f.icon_target) || f.near_model_box);
        break;
    case HitPointCategory::unknown:
        // With nothing known about the element, an anchor or the model's box is enough; isolation
        // alone does only for exact matches of targets that are not icons.
        accepted = f.near_anchor || f.near_model_box || (f.isolation_ok && !f.fuzzy && !f.icon_target);
        break;
    }
    return accepted && !f.model_box_disagrees;
}

bool isolation_is_ok(std::uint64_t line_len, float isolation, std::optional<std::string> const& role,
                     HitPointCategory kind)
{
    static constexpr std::array<std::string_view, 7> CONTROL_ROLES { "tab",     "radio",    "button",
                                                                     "slider",  "menuitem", "checkbox",
                                                                     "combobox" };
    // A control's label that turns out to be plain content must fill nearly its whole line: for a
    // button "Save", the line "Save" gives 1.0 and passes, while "Save file" gives 4/9, about
    // 0.44, and fails.
    if (role && kind == HitPointCategory::content &&
        std::ranges::find(CONTROL_ROLES, *role) != CONTROL_ROLES.end())
        return isolation >= 0.9f;
    // Lines of up to 40 characters pass whatever the share. Beyond that the target must make up
    // 0.4 of the line: 10 characters of 50 give 0.2 and fail, 25 give 0.5 and pass.
    return line_len < 41 || isolation >= 0.4f;
}

namespace {

double picture_diagonal(std::uint32_t width, std::uint32_t height)
{
    // Converting one factor to double first keeps the squares from wrapping in 32 bits.
    return std::sqrt(double(width) * width + double(height) * height);
}

} // namespace

bool is_near_model_box(Rect const& item_box, Rect const& model_box, std::uint32_t image_width,
                       std::uint32_t image_height)
{
    double const dx = (item_box.x + item_box.width / 2.0) - (model_box.x + model_box.width / 2.0);
    double const dy = (item_box.y + item_box.height / 2.0) - (model_box.y + model_box.height / 2.0);
    // The limit grows with the picture: at 1920 x 1080 the diagonal is about 2203 pixels, so the
    // two centres may lie about 440 pixels apart.
    return std::hypot(dx, dy) <= 0.2 * picture_diagonal(image_width, image_height);
}

bool disagrees_with_model_box(Rect const& item_box, Rect const& model_box, std::uint32_t image_width,
                              std::uint32_t image_height)
{
    // The margin is about 110 pixels at 1920 x 1080, added on each side of the model's box. This
    // is not the opposite of is_near_model_box: a hit near the end of a very wide box can be too
    // far from its centre to be near and still not disagree.
    double const m = 0.05 * picture_diagonal(image_width, image_height);
    double const cx = item_box.x + item_box.width / 2.0;
    double const cy = item_box.y + item_box.height / 2.0;
    return cx < model_box.x - m || cx > model_box.x + double(model_box.width) + m || cy < model_box.y - m ||
           cy > model_box.y + double(model_box.height) + m;
}

TierEnd run_ocr_tiers(LocatorPorts const& ports, std::string_view target_text, LocateRequest const& request,
                      SentFrame const& sent, LocateTrace& trace, std::chrono::milliseconds role_check_limit)
{
    auto const start = ports.clock.steady_now();
    auto obtained = obtain_frame(ports, request, sent);
    if (!obtained)
        return { FinalDecision::failed(obtained.error().render()), std::nullopt };
    if (request.debug_ocr_image_path && !obtained->bytes.empty())
        write_debug_copy(*request.debug_ocr_image_path, obtained->bytes);

    auto const& frame = obtained->frame;
    // The picture is missing only on the monitor road, when the JPEG would not decode, and there
    // the bytes are always held.
    auto output = frame.picture ? ocr_recognize_frame(ports.ocr, *frame.picture, target_text)
                                : ocr_recognize(ports.ocr, obtained->bytes, target_text);
    if (!output)
        return { FinalDecision::failed(output.error().render()), std::nullopt };
    record_recognition(trace.ocr, *output);

    auto const mapped = map_boxes(request, frame);
    OcrMatchRequest match_request;
    match_request.avoid = mapped.avoid;
    match_request.role = request.target_role;
    match_request.nearby_text = request.nearby_text;
    match_request.model_box = mapped.model_box;
    match_request.image_width = frame.width;
    match_request.image_height = frame.height;
    match_request.min_confidence = request.ocr_min_confidence;
    auto const match = ocr_match_target(target_text, output->items, match_request);
    trace.ocr.candidates = match.candidates;
    // Corroboration reads this name back to learn whether the match was fuzzy, so it must be set
    // before the branch.
    trace.ocr.strategy_used = match.strategy;
    // The time covers getting the picture, recognition and matching, but not the checks and
    // fallbacks that follow.
    trace.ocr.elapsed_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ports.clock.steady_now() - start).count());

    OcrContext const ctx { ports, target_text, request, *obtained, *output, mapped, trace, role_check_limit };
    return branch(ctx, match);
}

} // namespace korivane
