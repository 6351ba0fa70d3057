/*
 * Finds the control that a target text names by searching the accessibility trees of the windows
 * in question. a11y_locate builds the name pattern and hands it to a Search, which gathers roots,
 * runs its passes over them into one pool of candidates, removes those in areas to avoid, and
 * ranks the rest. When the pool is empty, or its best entry lies far from a trusted model box, the
 * control at that box is probed instead. The passes share the pool, the cached subtree reads and
 * the trace, so roots and framework must be settled before the first attempt. The last two
 * functions run the same search for a reply channel and as a blocking job.
 */
#include "locator/a11y_locate.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "locator/a11y_match.h"
#include "locator/control_names.h"
#include "locator/control_types.h"
#include "locator/point_probes.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::a11y" };

constexpr std::chrono::milliseconds CHROME_RETRY_PAUSE { 250 };
constexpr std::chrono::milliseconds FALLBACK_WALK_TIME { 2500 };
constexpr std::uint64_t MIN_ROOT_BUDGET_MS = 250;

constexpr std::string_view OUTSIDE_OWN_WINDOW = "outside its own window \u2014 stale/off-screen rect";
constexpr std::string_view PROBE_PREFERRED = "far from AI bbox \u2014 probe preferred";
constexpr std::string_view LOOSE_AND_FAR =
    "loose name match far from trusted AI bbox, probe found nothing \u2014 dropped to OCR";
constexpr std::string_view RANKED_LOWER_BY_ROLE_OR_BOX =
    "ranked lower (role / anchored-name / AI-bbox distance)";
constexpr std::string_view RANKED_LOWER = "ranked lower (anchored-name / pass order)";
constexpr std::string_view SKIP_ICON =
    "skipped \u2014 icon target (template is the path; the probe can't help a glyph)";
constexpr std::string_view SKIP_UNTRUSTED = "skipped \u2014 model bbox not trusted (BBOX_DISTRUST_MODELS)";

// The order of `elements` carries meaning: the first `popup_count` entries are popups, and
// attempt() tells them from the window below by index alone.
struct Roots {
    std::vector<A11yElementPtr> elements;
    // How many of the leading roots stand for popups of the target.
    std::size_t popup_count = 0;
    // The window whose toolkit classifies the search.
    std::optional<WindowId> framework_window;
};

// Popups go in ahead of the target's own window so that a match in an open menu ends the search
// early. A hidden or minimized target adds no root of its own, but its popups are still searched.
Roots roots_of_target(A11yDesktop desktop, WindowId target)
{
    Roots roots;
    roots.framework_window = target;
    for (WindowId popup : list_process_popups(desktop, target))
        for (auto& element : window_roots(desktop, popup))
            roots.elements.push_back(std::move(element));
    // Open menus and lists that the window manager never sees count as popups as well.
    for (auto& element : transient_roots(desktop, target))
        roots.elements.push_back(std::move(element));
    // Must be taken before the target's own roots are added; otherwise a match in the window
    // itself would count as a popup match.
    roots.popup_count = roots.elements.size();
    auto const facts = desktop.windows.facts(target);
    if (facts && facts->visible && !facts->minimized)
        for (auto& element : window_roots(desktop, target))
            roots.elements.push_back(std::move(element));
    return roots;
}

bool is_input_method_class(std::string_view name)
{
    return name == "IME" || name == "MSCTFIME UI" || name == "Default IME";
}

// Edges that are merely equal do not overlap. A rectangle without area that lies inside the other
// does pass, which is why drop_outside tests the areas separately.
bool overlaps_strictly(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    return ea.left < eb.right && eb.left < ea.right && ea.top < eb.bottom && eb.top < ea.bottom;
}

// A foreground window of another process is the whole answer, even when no element can be had for
// it and the list stays empty. The other top-level windows are gone through when there is no
// foreground window, its facts cannot be read, or it belongs to this program.
Roots roots_of_screen(A11yDesktop desktop, std::optional<Rect> const& frame_rect)
{
    Roots roots;
    std::uint32_t const own = desktop.windows.own_process_id();
    if (auto foreground = desktop.windows.foreground_window()) {
        auto const facts = desktop.windows.facts(*foreground);
        if (facts && facts->process_id != own) {
            roots.framework_window = *foreground;
            if (auto element = desktop.a11y.element_of_window(*facts))
                roots.elements.push_back(std::move(*element));
            return roots;
        }
    }
    // The limit counts windows that pass the filters below, including those that then yield no
    // element.
    std::size_t const wanted = frame_rect ? 12 : 8;
    std::size_t collected = 0;
    for (WindowId id : desktop.windows.top_level_windows()) {
        if (collected >= wanted)
            break;
        auto const facts = desktop.windows.facts(id);
        if (!facts || !facts->visible || facts->minimized || facts->process_id == own || !facts->window_rect)
            continue;
        Rect const& r = *facts->window_rect;
        // With a frame, small windows count from 33 by 17 and shell surfaces are kept, as long as
        // the window overlaps the frame. Without one, a window must be at least 101 by 101 and no
        // shell surface.
        if (frame_rect) {
            if (r.width < 33 || r.height < 17 || is_input_method_class(facts->class_name) ||
                !overlaps_strictly(r, *frame_rect))
                continue;
        } else if (r.width < 101 || r.height < 101 || is_shell_surface_window(*facts)) {
            continue;
        }
        ++collected;
        // The first window that passes decides the framework for the whole search, whether or not
        // it yields an element.
        if (!roots.framework_window)
            roots.framework_window = id;
        if (auto element = desktop.a11y.element_of_window(*facts))
            roots.elements.push_back(std::move(*element));
    }
    return roots;
}

// None means the bounds could not be read; attempt() then keeps the root's candidates unfiltered.
std::optional<Rect> root_rect(A11y& a11y, A11yElement const& root)
{
    auto properties = a11y.read(root);
    if (!properties || !properties->bounds)
        return std::nullopt;
    auto const& b = *properties->bounds;
    // Both edges belong to the rectangle, hence the added 1: left 10 and right 109 give a width of
    // 100. The sum is done in 64 bits because the difference of two 32-bit edges can overflow.
    std::int64_t const width = std::int64_t { b.right } - b.left + 1;
    std::int64_t const height = std::int64_t { b.bottom } - b.top + 1;
    // A root with no area keeps none of its candidates.
    return Rect { b.left, b.top, static_cast<std::uint32_t>(std::max<std::int64_t>(width, 0)),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(height, 0)) };
}

std::uint32_t elapsed_ms_since(SteadyTime start, SearchTiming const& timing)
{
    auto const elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(timing.clock.steady_now() - start).count();
    // A clock that ran backwards gives 0, and a span too long for 32 bits gives the largest value
    // instead of wrapping.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, UINT32_MAX));
}

// Far means that the candidate's centre lies more than three box widths beyond the box's left or
// right edge, or three heights beyond its top or bottom. For a box at x 100 with width 40, a
// centre is far below -20 or above 260.
bool is_far_from_box(Rect const& candidate, Rect const& box)
{
    double const cx = candidate.x + candidate.width * 0.5;
    double const cy = candidate.y + candidate.height * 0.5;
    double const w = box.width;
    double const h = box.height;
    return cx < box.x - 3 * w || cx > box.x + w + 3 * w || cy < box.y - 3 * h || cy > box.y + h + 3 * h;
}

// Hiragana and katakana, the unified ideographs with extension A, Hangul syllables and the
// compatibility ideographs. Ideographs beyond U+FFFF are not covered.
bool is_cjk(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool has_cjk(std::string_view text)
{
    for (char32_t const c : unicode::code_points(text))
        if (is_cjk(c))
            return true;
    return false;
}

// Spaces and punctuation go, so that the containment test in check_probe_shares_word is not
// defeated by a separator in one of the names.
std::string letters_and_digits(std::string_view text)
{
    std::string kept;
    for (char32_t const c : unicode::code_points(text))
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c))
            unicode::append_utf8(kept, c);
    return kept;
}

A11yCandidateTrace trace_entry(LocatedElement const& element, bool selected,
                               std::optional<std::string_view> reason = std::nullopt)
{
    return { element.name, element.role, element.bbox, selected,
             reason ? std::optional<std::string>(*reason) : std::nullopt };
}

// One search over the roots, the state shared by its attempts.
class Search {
public:
    // The request, the timing and the characters behind `target_text` are held by reference, so
    // they must outlive the Search.
    Search(A11yDesktop desktop, LocateRequest const& request, std::string_view target_text, Regex pattern,
           SearchTiming const& timing)
        : m_desktop(desktop), m_request(request), m_target(target_text), m_pattern(std::move(pattern)),
          m_timing(timing)
    {
        // Dashes are folded for both the text and its length, so the two agree; lowering ASCII
        // letters afterwards does not change the count.
        m_folded_target = to_lower_ascii(fold_dashes(target_text));
        m_target_length = unicode::char_count(fold_dashes(target_text));
        m_expected = expected_control_type(request.target_role);
    }

    // Good for one call per object: the trace is moved out at the end and the pool is not emptied
    // at the start.
    A11yLocateOutcome run(SteadyTime start, A11yTrace trace)
    {
        m_trace = std::move(trace);
        auto const roots = m_request.target_window ? roots_of_target(m_desktop, *m_request.target_window)
                                                   : roots_of_screen(m_desktop, m_request.frame_rect);
        m_roots = roots.elements;
        m_popup_count = roots.popup_count;
        m_trace.search_roots_count = m_roots.size();
        // Besides saving work, this return keeps the division by the number of roots below from
        // dividing by zero.
        if (m_roots.empty()) {
            m_trace.elapsed_ms = elapsed_ms_since(start, m_timing);
            return { std::nullopt, std::move(m_trace) };
        }
        m_framework = detect_framework(m_desktop, roots.framework_window);
        m_trace.framework = std::string(to_display_name(m_framework));

        m_limit_ms = m_request.a11y_budget_ms == 0 ? DEFAULT_A11Y_BUDGET_MS : m_request.a11y_budget_ms;
        // An even share per root, raised to the minimum but never above the whole limit. A limit
        // of 3000 over 4 roots gives 750; over 20 roots the share of 150 becomes 250; a limit of
        // 200 stays 200.
        m_root_budget_ms = std::min(std::max(m_limit_ms / m_roots.size(), MIN_ROOT_BUDGET_MS), m_limit_ms);

        attempt();
        // Chrome gets one more attempt, other frameworks the slower walk. With icons applying
        // outside Chrome neither runs, and as attempt() made no pass either, decide() is left with
        // the model's box.
        if (m_candidates.empty()) {
            if (m_framework == A11yFramework::Chrome) {
                // Chromium builds its tree on first demand: the first query often sees nothing.
                m_timing.sleep(CHROME_RETRY_PAUSE);
                m_trace.retried = true;
                attempt();
            } else if (!m_request.icons_apply) {
                fallback_walk();
            }
        }

        // Done after the retry and the fallback, so a pool that is emptied here starts no further
        // search; decide() then treats it like a search that found nothing.
        std::erase_if(m_candidates, [&](LocatedElement const& candidate) {
            return centre_in_any(candidate.bbox, m_request.avoid);
        });

        auto element = decide();
        m_trace.elapsed_ms = elapsed_ms_since(start, m_timing);
        return { std::move(element), std::move(m_trace) };
    }

private:
    // Not a plain test: a true answer also marks the trace as timed out, so call it only where the
    // work really stops. Reaching the deadline exactly counts as past.
    bool past(SteadyTime deadline)
    {
        if (m_timing.clock.steady_now() < deadline)
            return false;
        m_trace.timed_out = true;
        return true;
    }

    // The largest single count is kept, not a sum, since several passes go over the same elements.
    void note_count(std::uint64_t count)
    {
        m_trace.element_count = std::max(m_trace.element_count.value_or(0), count);
    }

    void add(std::vector<LocatedElement> found)
    {
        for (auto& candidate : found)
            m_candidates.push_back(std::move(candidate));
    }

    // The root and its subtree, read once per search and shared by every pass. A read that its
    // deadline cut short is read again by the next pass that needs it.
    SubtreeRead const& subtree(std::size_t root, std::optional<SteadyTime> deadline)
    {
        auto& read = m_reads[root];
        if (!read || !read->complete) {
            // Only the time left crosses between the clocks: with 400 ms left on the search's
            // clock, the port gets its own present time plus 400 ms. A deadline already past
            // becomes "now".
            std::optional<std::chrono::steady_clock::time_point> port_deadline;
            // The port keeps real time; the search may run on a test's clock.
            if (deadline)
                port_deadline =
                    std::chrono::steady_clock::now() +
                    std::max(*deadline - m_timing.clock.steady_now(), SteadyTime::duration::zero());
            read = read_subtree(m_desktop.a11y, *m_roots[root], SUBTREE_DEPTH, port_deadline);
        }
        // Entries of a map stay in place when others are added, so the reference survives reads of
        // other roots. It does not survive the clear in attempt(), and a repeated read of the same
        // root replaces what it refers to.
        return *read;
    }

    void name_passes(std::size_t root, std::optional<SteadyTime> deadline)
    {
        m_trace.cached = true;
        auto const& read = subtree(root, deadline);
        auto found = name_condition_pass(read, m_target, m_request.target_role, m_pattern);
        note_count(found.element_count);
        add(std::move(found.candidates));
        // The role is dropped only when nothing at all is pooled. The test looks at the whole
        // pool, so a find from an earlier root also holds the wider pass back.
        if (m_candidates.empty() && role_narrows_name_pass(m_request.target_role)) {
            auto wider = name_condition_pass(read, m_target, std::nullopt, m_pattern);
            note_count(wider.element_count);
            add(std::move(wider.candidates));
        }
    }

    // False when the attempt's deadline ended it.
    bool eager_passes(std::size_t root, SteadyTime deadline)
    {
        // The matcher's patience counts from the read it filters.
        auto const began = m_timing.clock.steady_now();
        std::optional<std::vector<A11yNode>> read;
        {
            // The matcher passes get a copy limited to MATCHER_DEPTH, while the control view walk
            // further down takes the read at its full depth.
            auto const& whole = subtree(root, deadline);
            read.emplace();
            for (auto const& node : whole.nodes)
                if (node.depth <= MATCHER_DEPTH)
                    read->push_back(node);
        }
        auto const& element = *m_roots[root];
        add(matcher_pass(m_desktop.a11y, element, m_pattern, m_expected, m_root_budget_ms, m_timing, &read,
                         began));
        if (past(deadline))
            return false;
        // Without an expected type the first pass was already unrestricted, and this one would
        // repeat it. Its finds go in behind the typed ones, which therefore win ties in the stable
        // sort.
        if (m_expected) {
            add(matcher_pass(m_desktop.a11y, element, m_pattern, std::nullopt, m_root_budget_ms, m_timing,
                             &read, began));
            if (past(deadline))
                return false;
        }
        add(control_view_walk_pass(subtree(root, deadline), m_folded_target, m_target_length, m_expected,
                                   deadline, m_timing));
        // The name passes are the last resort here, run when neither this root nor an earlier one
        // has given a candidate.
        if (m_candidates.empty())
            name_passes(root, deadline);
        return true;
    }

    void attempt()
    {
        // A second attempt asks the application afresh: a tree still being built looked empty.
        m_reads.clear();
        // One deadline for all roots together. It is set anew per attempt, so the Chrome retry has
        // the full limit again.
        auto const deadline = m_timing.clock.steady_now() + std::chrono::milliseconds(m_limit_ms);
        for (std::size_t i = 0; i < m_roots.size(); ++i) {
            if (past(deadline))
                return;
            auto const& root = *m_roots[i];
            auto const bounds = root_rect(m_desktop.a11y, root);
            // Marks where this root's finds begin, so that they alone are measured against its
            // bounds and counted as its match.
            std::size_t const before = m_candidates.size();
            bool keep_going = true;
            // Chrome gets the name passes even when icons apply; for other frameworks an icon
            // target skips the tree search altogether.
            if (m_framework == A11yFramework::Chrome)
                name_passes(i, deadline);
            else if (!m_request.icons_apply)
                keep_going = eager_passes(i, deadline);
            // Comes before the early return, so that what a root gave before its time ran out is
            // filtered as well.
            if (bounds)
                drop_outside(*bounds, before);
            if (!keep_going)
                return;
            // A match in an open popup is what the step points at; the window below is not searched.
            if (i < m_popup_count && m_candidates.size() > before)
                return;
        }
    }

    void drop_outside(Rect const& root, std::size_t first)
    {
        bool const root_has_area = root.width > 0 && root.height > 0;
        // Stable, because the order of discovery settles ties later. A partition also leaves the
        // rejected entries intact behind `kept_end`, where the trace loop reads them; after a
        // remove_if they could be moved-from.
        auto kept_end = std::stable_partition(m_candidates.begin() + static_cast<std::ptrdiff_t>(first),
                                              m_candidates.end(), [&](LocatedElement const& candidate) {
                                                  return root_has_area && candidate.bbox.width > 0 &&
                                                         candidate.bbox.height > 0 &&
                                                         overlaps_strictly(candidate.bbox, root);
                                              });
        for (auto it = kept_end; it != m_candidates.end(); ++it)
            m_trace.candidates.push_back(trace_entry(*it, false, OUTSIDE_OWN_WINDOW));
        m_candidates.erase(kept_end, m_candidates.end());
    }

    void fallback_walk()
    {
        for (std::size_t i = 0; i < m_roots.size(); ++i) {
            // Set per root and apart from the request's limit: with three roots that find nothing,
            // the walks may take up to three times this span. The first root with a find ends the
            // loop.
            auto const deadline = m_timing.clock.steady_now() + FALLBACK_WALK_TIME;
            auto found = raw_view_fallback_walk(subtree(i, deadline), m_pattern, deadline, m_timing);
            note_count(found.visited);
            std::size_t const before = m_candidates.size();
            add(std::move(found.candidates));
            if (m_candidates.size() > before) {
                m_trace.pane_fallback = true;
                return;
            }
        }
    }

    std::optional<LocatedElement> probe(Rect const& box)
    {
        // The trace is stored last because the word check may still rewrite it to a refusal. A
        // refused control is dropped here, so callers see no difference from a probe that hit
        // nothing.
        auto [element, probe_trace] = a11y_bbox_probe(m_desktop.a11y, box, m_expected);
        if (element && !check_probe_shares_word(*element, m_target, probe_trace))
            element.reset();
        m_trace.bbox_probe = std::move(probe_trace);
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(element);
    }

    std::optional<LocatedElement> decide()
    {
        auto const& box = m_request.ai_bbox;
        if (m_candidates.empty())
            return decide_without_candidates();

        auto const expected_name = m_expected ? control_type_name(*m_expected) : std::nullopt;
        std::optional<std::pair<float, float>> model_point;
        if (box)
            model_point = std::pair { static_cast<float>(box->x) + static_cast<float>(box->width) * 0.5f,
                                      static_cast<float>(box->y) + static_cast<float>(box->height) * 0.5f };
        // `ranked` runs parallel to m_candidates, and `order` sorts indexes into both, so the pool
        // itself keeps its order of discovery.
        std::vector<A11yCandidate> ranked;
        for (auto const& c : m_candidates)
            ranked.push_back({ name_matches_pattern(c.name, m_pattern), c.name, c.role, c.bbox });
        std::vector<std::size_t> order(m_candidates.size());
        std::iota(order.begin(), order.end(), 0);
        A11yCandidateOrder const before(
            expected_name ? std::optional<std::string>(*expected_name) : std::nullopt, model_point);
        // Equal candidates stay in the order they were found, so earlier roots and stricter passes
        // win ties.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return before(ranked[a], ranked[b]); });

        auto const& best = m_candidates[order.front()];
        // A far best match is doubted only when the model's box is trusted. If the probe then
        // finds a control, that one wins and the whole pool is traced as passed over.
        if (box && m_request.trust_ai_bbox && is_far_from_box(best.bbox, *box)) {
            if (auto element = probe(*box)) {
                for (std::size_t i : order)
                    m_trace.candidates.push_back(trace_entry(m_candidates[i], false, PROBE_PREFERRED));
                m_trace.candidates.push_back(trace_entry(*element, true));
                return element;
            }
            // The probe gave nothing. A name that fits the pattern is still believed, however far
            // away; a loose match is not, and the search ends without an element.
            if (!ranked[order.front()].anchored_name) {
                for (std::size_t i : order)
                    m_trace.candidates.push_back(trace_entry(m_candidates[i], false, LOOSE_AND_FAR));
                return std::nullopt;
            }
        }
        // The reason names the role and the box only when at least one of them took part in the
        // ranking.
        auto const reason = box || m_expected ? RANKED_LOWER_BY_ROLE_OR_BOX : RANKED_LOWER;
        m_trace.candidates.push_back(trace_entry(best, true));
        for (std::size_t k = 1; k < order.size(); ++k)
            m_trace.candidates.push_back(trace_entry(m_candidates[order[k]], false, reason));
        return best;
    }

    std::optional<LocatedElement> decide_without_candidates()
    {
        auto const& box = m_request.ai_bbox;
        if (!box)
            return std::nullopt;
        // The trace records why no probe was made. When both reasons hold, the icon one is given.
        if (!m_request.trust_ai_bbox || m_request.icons_apply) {
            m_trace.bbox_probe =
                BboxProbeTrace { false, std::nullopt, std::nullopt, false,
                                 std::string(m_request.icons_apply ? SKIP_ICON : SKIP_UNTRUSTED) };
            return std::nullopt;
        }
        auto element = probe(*box);
        if (!element)
            return std::nullopt;
        // On the whole screen the box may sit on any window: only a control of the target's name will do.
        if (m_request.frame_rect && !m_pattern.is_match(fold_dashes(element->name))) {
            LOG.debug("[a11y] bbox probe resolved {}, which does not match {} on a shell surface \u2014 "
                      "refusing it",
                      json::quoted_for_message(element->name), json::quoted_for_message(m_target));
            return std::nullopt;
        }
        // The filter in run() saw only the pool, which was empty, so the probed control needs its
        // own test.
        if (centre_in_any(element->bbox, m_request.avoid))
            return std::nullopt;
        m_trace.candidates.push_back(trace_entry(*element, true));
        return element;
    }

    A11yDesktop m_desktop;
    LocateRequest const& m_request;
    std::string_view m_target;
    Regex m_pattern;
    SearchTiming const& m_timing;
    std::string m_folded_target;
    std::size_t m_target_length = 0;
    // None when the requested role gives no control type; the passes then run without one.
    std::optional<std::uint32_t> m_expected;

    A11yTrace m_trace;
    std::vector<A11yElementPtr> m_roots;
    // Keyed by the index into m_roots. An entry is made on first use and filled by subtree();
    // attempt() drops them all.
    std::map<std::size_t, std::optional<SubtreeRead>> m_reads;
    std::size_t m_popup_count = 0;
    A11yFramework m_framework = A11yFramework::Other;
    std::uint64_t m_limit_ms = DEFAULT_A11Y_BUDGET_MS;
    std::uint64_t m_root_budget_ms = DEFAULT_A11Y_BUDGET_MS;
    // Pooled over roots, passes and attempts, in the order they were found.
    std::vector<LocatedElement> m_candidates;
};

} // namespace

// True lets the probed control stand. That needs one whole word in common, ignoring case, or a
// containment match for East Asian text; a name or target with nothing to compare also passes. The
// trace is changed only on a refusal.
bool check_probe_shares_word(LocatedElement const& element, std::string_view target_text,
                             BboxProbeTrace& trace)
{
    // A control without a name cannot contradict the target, so the box alone decides.
    if (unicode::trim(element.name).empty())
        return true;
    auto const target_lower = unicode::to_lower(target_text);
    auto const name_lower = unicode::to_lower(element.name);
    auto const target_words = split_words(target_lower);
    if (target_words.empty())
        return true;
    auto const name_words = split_words(name_lower);
    for (auto const& word : target_words)
        if (std::ranges::find(name_words, word) != name_words.end())
            return true;
    // These scripts are often written without spaces, so a shared term need not stand as a word of
    // its own. The target 設定 fits the name 設定を開く because one contains the other. Both sides need
    // at least two characters, as a single one would turn up in too many names.
    if (has_cjk(target_text) || has_cjk(element.name)) {
        auto const a = letters_and_digits(target_lower);
        auto const b = letters_and_digits(name_lower);
        if (unicode::char_count(a) >= 2 && unicode::char_count(b) >= 2 &&
            (a.find(b) != std::string::npos || b.find(a) != std::string::npos))
            return true;
    }
    trace.accepted = false;
    trace.detail = fmt::format("refused: resolved {}, which shares no word with {} (rule 14)",
                               json::quoted_for_message(element.name), json::quoted_for_message(target_text));
    LOG.info("[a11y] bbox probe refused: {}", trace.detail);
    return false;
}

Result<A11yLocateOutcome> a11y_locate(A11yDesktop desktop, LocateRequest const& request,
                                      std::string_view target_text, SearchTiming const& timing)
{
    A11yTrace trace;
    trace.ran = true;
    // Every pattern and comparison is built from the trimmed text.
    target_text = unicode::trim(target_text);
    // An empty target is no error: the outcome has no element, and the trace still says that the
    // search ran.
    if (target_text.empty())
        return A11yLocateOutcome { std::nullopt, std::move(trace) };
    // Taken before the pattern is built, so the reported time includes that work.
    auto const start = timing.clock.steady_now();
    auto pattern = TRY(build_name_pattern(target_text, request.frame_rect.has_value()));
    // Must be read before the next line moves the pattern away.
    trace.regex_used = pattern.pattern();
    Search search(desktop, request, target_text, std::move(pattern), timing);
    return search.run(start, std::move(trace));
}

} // namespace korivane

namespace korivane {

// Searches on the calling thread and sends the outcome, a failure included, as the one reply.
void run_a11y_search(A11yDesktop desktop, LocateRequest request, std::string target_text,
                     OneShot<Result<A11yLocateOutcome>>::Sender reply)
{
    auto const copy = clone_locate_request(request);
    // A refused send means the locator gave up waiting; there is nobody left to tell.
    (void)reply.send(a11y_locate(desktop, copy, target_text));
}

std::future<Result<A11yLocateOutcome>> run_a11y_locate_job(A11yDesktop desktop, LocateRequest request,
                                                           std::string target_text)
{
    // The job owns the request and the text, since this function's parameters may be gone before
    // it runs. The search refers to both without copying, and the captures live as long as the
    // job.
    return run_blocking([desktop, request = std::move(request), target = std::move(target_text)] {
        return a11y_locate(desktop, request, target);
    });
}

} // namespace korivane
