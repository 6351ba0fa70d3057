/*
 * Finds where on the screen a named target is by trying a fixed sequence of stages that share one
 * context and write into one trace. A stage returns an empty optional to hand over to the next, or
 * a TierEnd that run_locator passes to finish, which seals the trace and builds the result. The
 * accessibility search runs on a detached thread with a bounded wait, and a process-wide count of
 * overdue searches keeps later locates from starting more. After a search has walked the window,
 * its trace and the element-id record can together prove the target gone before OCR is tried.
 * locate_target then withdraws a hit that is only a caption.
 */
#include "locator/orchestrator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "locator/control_names.h"
#include "locator/ocr_tier.h"
#include "locator/point_probes.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::orchestrator" };

// Appended to a trace detail, never put in front, so that the text before it still says how the
// spot was found.
constexpr std::string_view VETO_SUFFIX = " — vetoed: user rejected this spot";
// target_has_left compares the start of the probe's detail with this text, so the wording must
// stay in step with what probe_snapshot_point reports for an empty point.
constexpr std::string_view EMPTY_AT_POINT = "no interactive control at snapshot point";
constexpr std::string_view EARLIER_SEARCH_RUNNING = "an earlier accessibility search is still running";

// Searches that outlived their locate's wait. A hung application would otherwise gain one stuck
// thread per locate; while one is counted here no new search starts.
std::atomic<std::size_t> g_abandoned_searches { 0 };

// Whether one search thread finished, and whether its locate gave up on it.
struct SearchWatch {
    // Guards both flags and the change to the global count, so that the locate and the search
    // thread cannot each act on a stale view of the other.
    std::mutex mutex;
    bool finished = false;
    bool abandoned = false;

    // Called on the search thread after the search body returns. It lowers the count only if
    // abandon raised it, so each raise is paired with one drop: 0 to 1 on abandon, back to 0 here.
    void finish()
    {
        std::lock_guard lock(mutex);
        finished = true;
        if (abandoned)
            g_abandoned_searches.fetch_sub(1);
    }

    void abandon()
    {
        std::lock_guard lock(mutex);
        // The search may end between the expired wait and this call. Counting it then would leave
        // the count above zero for good, as finish has already run, and block every later search.
        if (finished || abandoned)
            return;
        abandoned = true;
        g_abandoned_searches.fetch_add(1);
    }
};

// What every stage of the road reads and writes.
struct RoadContext {
    // The context holds references and a string view, so it is valid only while run_locator's
    // arguments and local trace live. Work that can outlast the locate has to take copies.
    LocatorPorts const& ports;
    LocatorSetup const& setup;
    std::string_view target_text;
    LocateRequest const& request;
    LocateTrace& trace;
};

TierEnd end_with(FinalDecision::Kind kind, std::optional<LocatedElement> located = std::nullopt)
{
    return { { kind, {} }, std::move(located) };
}

// Asks the application adapters first. A match whose centre lies in an avoided area is dropped but
// stays in the trace as a miss with its reason, and the road goes on.
std::optional<TierEnd> adapter_stage(RoadContext const& ctx)
{
    AdapterQuery const query { std::string(ctx.target_text), ctx.request.avoid, ctx.request.target_role,
                               ctx.request.nearby_text };
    auto outcome =
        run_adapter_tier(ctx.ports.adapters(), ctx.setup.adapters, ctx.request.target_window, query);
    if (!outcome)
        return std::nullopt;
    std::optional<LocatedElement> located;
    if (outcome->match)
        located = LocatedElement { outcome->match->rect, outcome->match->label, outcome->match->method,
                                   outcome->match->confidence };
    if (located && centre_in_any(located->bbox, ctx.request.avoid)) {
        located.reset();
        outcome->detail += VETO_SUFFIX;
    }
    // Recorded whether or not the match survived the veto, and only for two or more alternatives,
    // since one alone is no ambiguity.
    if (outcome->alternatives.size() >= 2)
        ctx.trace.ambiguity_set = AmbiguitySet { outcome->adapter_name, outcome->alternatives };
    ctx.trace.adapter = AdapterTrace { outcome->adapter_name, located.has_value(), outcome->detail };
    if (!located)
        return std::nullopt;
    return end_with(FinalDecision::Kind::hit_adapter, std::move(located));
}

// Covers the main CJK ideographs and Extension A, Hiragana with Katakana, and Hangul syllables.
// Ideographs in the higher Unicode planes are not counted.
bool in_cjk_ranges(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

bool has_cjk(std::string_view text)
{
    auto const chars = unicode::code_points(text);
    return std::any_of(chars.begin(), chars.end(), in_cjk_ranges);
}

// Checks the id the request carries in three steps: it must be in the snapshot, its name must fit
// the target text, and a live probe must confirm the point. The record is created before the
// checks, so each failure leaves its detail for the trace.
std::optional<TierEnd> element_id_stage(RoadContext const& ctx)
{
    auto const& snapshot = ctx.request.element_snapshot;
    if (!ctx.request.element_id || !snapshot)
        return std::nullopt;
    auto& selection = ctx.trace.selection.emplace();
    selection.id = *ctx.request.element_id;
    selection.snapshot_len = snapshot->size();
    auto const entry = std::ranges::find(*snapshot, *ctx.request.element_id, &ScreenElement::id);
    if (entry == snapshot->end()) {
        selection.detail = fmt::format("id {} not in snapshot ({} elements)", selection.id, snapshot->size());
        return std::nullopt;
    }
    selection.snapshot_name = entry->name;
    if (!shares_a_token(ctx.target_text, entry->name)) {
        selection.detail = fmt::format("text cross-check failed: target {:?} shares no token with {:?}",
                                       ctx.target_text, entry->name);
        return std::nullopt;
    }
    auto const probe = probe_snapshot_point(ctx.ports.a11y, *entry);
    selection.detail = probe.detail;
    if (!probe.verified)
        return std::nullopt;
    // Set before the veto check, so a vetoed spot still counts as verified and target_has_left
    // cannot take it for a control that has vanished.
    selection.verified = true;
    // Uses the rectangle the probe found now, not the one listed at capture time, which may be out
    // of date.
    LocatedElement candidate { probe.rect, entry->name, entry->role, 1.0f };
    if (centre_in_any(candidate.bbox, ctx.request.avoid)) {
        selection.detail += VETO_SUFFIX;
        return std::nullopt;
    }
    return end_with(FinalDecision::Kind::hit_selection, std::move(candidate));
}

// Marks the search as both run and timed out; target_has_left refuses such a trace, because an
// unfinished search is no proof of absence.
A11yTrace timed_out_search()
{
    A11yTrace trace;
    trace.ran = true;
    trace.timed_out = true;
    return trace;
}

// A timeout or an earlier stuck search lets the road go on to OCR, while a thread that cannot
// start or a search that returns an error ends it with a failed decision.
std::optional<TierEnd> a11y_stage(RoadContext const& ctx)
{
    if (g_abandoned_searches.load() > 0) {
        LOG.info("[locate] an earlier accessibility search is still running; {:?} skips the search",
                 ctx.target_text);
        ctx.trace.a11y = A11yTrace {};
        ctx.trace.a11y.skipped = std::string(EARLIER_SEARCH_RUNNING);
        return std::nullopt;
    }
    auto [sender, receiver] = OneShot<Result<A11yLocateOutcome>>::make();
    auto watch = std::make_shared<SearchWatch>();
    try {
        // The detached thread may still run after the locate has returned, so it owns a cloned
        // request, its own target string and a share of the watch instead of using the context.
        std::thread([search = ctx.setup.search, desktop = A11yDesktop { ctx.ports.windows, ctx.ports.a11y },
                     request = clone_locate_request(ctx.request), target = std::string(ctx.target_text),
                     sender = std::move(sender), watch]() mutable {
            search(desktop, std::move(request), std::move(target), std::move(sender));
            watch->finish();
        }).detach();
    } catch (std::system_error const& error) {
        LOG.warn("[locate] could not start the accessibility search: {}", error.what());
        return TierEnd { FinalDecision::failed(error.what()), std::nullopt };
    }
    auto answer = receiver.wait_until(Deadline(ctx.ports.clock, ctx.setup.a11y_wait));
    if (!answer) {
        watch->abandon();
        LOG.warn("[locate] accessibility search for {:?} gave no answer within {} ms; going on without it",
                 ctx.target_text, ctx.setup.a11y_wait.count());
        ctx.trace.a11y = timed_out_search();
        return std::nullopt;
    }
    if (!*answer)
        return TierEnd { FinalDecision::failed(answer->error().render()), std::nullopt };
    // Stored before the element is looked at, so a search that found nothing still leaves the
    // trace that target_has_left reads.
    ctx.trace.a11y = std::move((*answer)->trace);
    if (auto& element = (*answer)->element)
        return end_with(FinalDecision::Kind::hit_a11y, std::move(*element));
    return std::nullopt;
}

// The target was in the element list at capture time, its listed point is empty now, and a search
// that walked the window found nothing like it.
bool target_has_left(LocateTrace const& trace, std::string_view target_text)
{
    // Without a selection record there is no evidence that the target was ever listed. An id
    // missing from the snapshot leaves no name, which falls back to an empty string and fails the
    // name match.
    if (!trace.selection)
        return false;
    auto const& selection = *trace.selection;
    auto const& a11y = trace.a11y;
    bool const probe_empty =
        !a11y.bbox_probe || (!a11y.bbox_probe->resolved_role && !a11y.bbox_probe->resolved_name);
    return name_matches_target(selection.snapshot_name.value_or(""), target_text) && !selection.verified &&
           selection.detail.starts_with(EMPTY_AT_POINT) && a11y.ran && !a11y.timed_out &&
           a11y.element_count && *a11y.element_count > 0 && a11y.candidates.empty() && probe_empty;
}

std::string letters_and_digits_lower(std::string_view text)
{
    std::string kept;
    auto const lowered = unicode::to_lower(text);
    for (char32_t c : unicode::code_points(lowered))
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c))
            unicode::append_utf8(kept, c);
    return kept;
}

// Last step of every road. It moves the trace out of the context, so no stage may use the trace
// afterwards.
LocateResult finish(RoadContext const& ctx, std::chrono::steady_clock::time_point start, TierEnd end)
{
    auto& trace = ctx.trace;
    // Keeps decision and element in agreement: a result carries an element and a final box only
    // when the decision is a hit.
    if (!end.decision.is_hit())
        end.located.reset();
    trace.final_decision = std::move(end.decision);
    trace.final_bbox = end.located ? std::optional<Rect>(end.located->bbox) : std::nullopt;
    trace.elapsed_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.ports.clock.steady_now() - start).count());
    return { std::move(end.located), std::move(trace) };
}

// Roles whose visible text may be a separate caption, such as a textbox with its label beside it.
// A missing role counts too, since nothing then rules a caption out.
bool label_roles(std::optional<std::string> const& role)
{
    static constexpr std::array<std::string_view, 5> ROLES { "image", "other", "slider", "textbox",
                                                             "combobox" };
    return !role || std::ranges::find(ROLES, *role) != ROLES.end();
}

// A hit of text alone (a static text element, or OCR not snapped to a control) that lies wholly
// outside a trusted model box names the label beside the target rather than the target.
bool is_label_beside_target(LocateResult const& result, LocateRequest const& request)
{
    if (!result.located || !request.trust_ai_bbox || !request.ai_bbox || !label_roles(request.target_role))
        return false;
    auto const kind = result.trace.final_decision.kind;
    auto const& corroboration = result.trace.ocr.corroboration;
    // An OCR hit without a corroboration record is treated like one that was not snapped to a
    // control.
    bool const text_only =
        (kind == FinalDecision::Kind::hit_a11y && result.located->role == "Text") ||
        (kind == FinalDecision::Kind::hit_ocr && (!corroboration || !corroboration->snapped_to_uia));
    return text_only && !overlaps(result.located->bbox, *request.ai_bbox);
}

} // namespace

bool shares_a_token(std::string_view target_text, std::string_view name)
{
    auto const target = unicode::to_lower(target_text);
    auto const lowered_name = unicode::to_lower(name);
    auto const name_words = split_words(lowered_name);
    for (auto const& word : split_words(target))
        if (std::ranges::find(name_words, word) != name_words.end())
            return true;
    if (!has_cjk(target_text) && !has_cjk(name))
        return false;
    // Containment is tried in both directions before single characters. With target 保存 and name
    // 另存为 neither holds the other, but the loop below finds 存 in both and accepts.
    if (lowered_name.find(target) != std::string::npos || target.find(lowered_name) != std::string::npos)
        return true;
    for (char32_t c : unicode::code_points(target))
        if (in_cjk_ranges(c) && lowered_name.find(unicode::to_utf8(c)) != std::string::npos)
            return true;
    return false;
}

bool name_matches_target(std::string_view snapshot_name, std::string_view target_text)
{
    auto const name = letters_and_digits_lower(snapshot_name);
    auto const target = letters_and_digits_lower(target_text);
    if (name.empty() || target.empty())
        return false;
    // "Save As…" becomes "saveas" and matches the target "Save". The target "X" does not match
    // "Exit", because a single character must equal the whole name. A target longer than the name
    // does not match either.
    return name == target || (unicode::char_count(target) >= 2 && name.find(target) != std::string::npos);
}

std::size_t abandoned_a11y_searches()
{
    return g_abandoned_searches.load();
}

LocateResult run_locator(LocatorPorts const& ports, std::string_view target_text,
                         LocateRequest const& request, SentFrame const& sent, LocatorSetup const& setup)
{
    auto const start = ports.clock.steady_now();
    LocateTrace trace;
    // A clock reading before the epoch is negative and would wrap to a huge value in the unsigned
    // field, so it is clamped to 0.
    trace.timestamp_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ports.clock.unix_ms(), 0));
    trace.target_text = std::string(target_text);
    trace.target_role = request.target_role;
    trace.nearby_text = request.nearby_text;
    trace.ai_bbox = request.ai_bbox;
    RoadContext const ctx { ports, setup, target_text, request, trace };

    if (auto end = adapter_stage(ctx))
        return finish(ctx, start, std::move(*end));
    if (auto end = element_id_stage(ctx))
        return finish(ctx, start, std::move(*end));
    if (auto end = a11y_stage(ctx))
        return finish(ctx, start, std::move(*end));
    // Has to follow the accessibility stage, whose trace it reads, and precede OCR, which would
    // otherwise go on looking for text of a control that is no longer there.
    if (target_has_left(trace, target_text)) {
        LOG.info("[locate] {:?} was in the element list at capture time and has left the screen; no pointer, "
                 "no hint",
                 target_text);
        return finish(ctx, start, end_with(FinalDecision::Kind::gone));
    }
    return finish(ctx, start,
                  run_ocr_tiers(ports, target_text, request, sent, trace, setup.role_check_limit));
}

LocateResult locate_target(LocatorPorts const& ports, std::string_view target_text,
                           LocateRequest const& request, SentFrame const& sent, LocatorSetup const& setup)
{
    auto result = run_locator(ports, target_text, request, sent, setup);
    if (!is_label_beside_target(result, request))
        return result;
    // A reference into the located element, so the log line and the decision text must be built
    // before the element is reset below.
    auto const& role = result.located->role;
    LOG.info(
        "[locate] {:?}: the {} match at {} lies outside the model's box {} for a {:?}; its label, not the "
        "control -- left to the hint",
        target_text, role, result.located->bbox, *request.ai_bbox, request.target_role.value_or(""));
    result.trace.final_decision = FinalDecision::rejected_uncorroborated(
        fmt::format("label beside the target: {} match outside the model's box for a {}", role,
                    request.target_role.value_or("control")));
    result.trace.final_bbox.reset();
    result.located.reset();
    return result;
}

// The job keeps its own copies of the text, request and setup, as the caller's may be gone when it
// runs. The setup's adapters are only a span, so the adapters behind it must outlive the job as
// well.
std::future<LocateResult> run_locate_job(LocatorPorts ports, std::string target_text, LocateRequest request,
                                         LocatorSetup setup)
{
    return run_blocking(
        [ports, target_text = std::move(target_text), request = std::move(request),
         setup = std::move(setup)] { return locate_target(ports, target_text, request, {}, setup); });
}

} // namespace korivane
