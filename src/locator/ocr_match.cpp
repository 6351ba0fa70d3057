/*
 * Finds the recognised text that best fits a target label. A pass first narrows the items to a
 * pool by confidence, length, avoided boxes and the surroundings of the model's box, then tries
 * exact, folded, substring and fuzzy matching in that order; the first tier with a match ends the
 * pass, and a choice rule picks among its matches. When a pass with a model box finds nothing, a
 * second one runs without it. Hits point into the caller's items, which must therefore outlive the
 * result. Isolation is measured separately, from a hit's box.
 */
#include "locator/ocr_match.h"

#include <algorithm>
#include <functional>

#include "locator/control_names.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// Counted in characters, not bytes. It keeps long prose out of the pool and limits the cost of the
// similarity computation.
constexpr std::size_t MAX_ITEM_CHARS = 60;
// Used when the request's confidence is zero, negative or not a number.
constexpr float DEFAULT_MIN_CONFIDENCE = 0.5f;
constexpr std::size_t FUZZY_CANDIDATES = 5;

bool is_ascii_letter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_letter(char32_t c)
{
    // U+00AA is the first letter past ASCII, so nothing below it needs the Unicode lookup.
    return is_ascii_letter(c) || (c >= 0xAA && unicode::is_alphabetic(c));
}

bool is_alnum(char32_t c)
{
    return is_ascii_letter(c) || (c >= '0' && c <= '9') ||
           (c >= 0xAA && (unicode::is_alphabetic(c) || unicode::is_numeric(c)));
}

bool has_letter(std::string_view text)
{
    auto const chars = unicode::code_points(text);
    return std::any_of(chars.begin(), chars.end(), is_letter);
}

// One such character is enough, so mixed text counts too. These scripts are often written without
// spaces between words, which makes word boundaries useless for matching them.
bool is_cjk(std::string_view text)
{
    auto const chars = unicode::code_points(text);
    return std::any_of(chars.begin(), chars.end(), [](char32_t c) {
        return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
               (c >= 0xAC00 && c <= 0xD7AF);
    });
}

// Walking bytes is enough here: in UTF-8 no byte of a multi-byte character has the value of an
// ASCII digit.
std::string digits_of(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

// Counts the steps from blank to non-blank, so repeated or outer spaces add nothing and an empty
// text has 0 words.
std::size_t word_count(std::string_view text)
{
    std::size_t count = 0;
    bool in_word = false;
    for (char32_t c : unicode::code_points(text)) {
        bool const blank = unicode::is_white_space(c);
        if (!blank && !in_word)
            ++count;
        in_word = !blank;
    }
    return count;
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

// Any text built from the model's answer or from recognised text goes into a pattern through here.
std::optional<Regex> whole_words_pattern(std::string_view text)
{
    // The boundaries let "file" match in "open file" but not in "profile". Escaping makes
    // punctuation in the text match literally.
    auto compiled = Regex::compile("(?i)\\b" + regex_escape(text) + "\\b");
    if (!compiled)
        return std::nullopt;
    return std::move(*compiled);
}

bool word_match(std::optional<Regex> const& pattern, std::string_view subject)
{
    // A pattern that is absent, or that failed to compile, matches nothing.
    return pattern && pattern->is_match(subject);
}

// A label the model quotes with a trailing ellipsis ("Save As…") is drawn with it, but OCR often
// reads the dots as something else or not at all.
std::string key_of(OcrItem const& item)
{
    // "Save As…" and "Save As..." both become "save as". Only ASCII letters are lowered.
    return to_lower_ascii(strip_alnum_edges(item.text));
}

struct FloatPoint {
    float x = 0;
    float y = 0;
};

// Keeps the half pixel that an integer centre would lose: x 10 with width 5 gives 12.5.
FloatPoint float_centre(Rect const& box)
{
    return { static_cast<float>(box.x) + static_cast<float>(box.width) * 0.5f,
             static_cast<float>(box.y) + static_cast<float>(box.height) * 0.5f };
}

float squared_distance(FloatPoint a, FloatPoint b)
{
    // The squared distance orders points just as the distance does, so no root is taken.
    float const dx = a.x - b.x;
    float const dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Two 32-bit extents multiply to less than 2^64: an unsigned 64-bit product never overflows.
std::uint64_t area_of(Rect const& box)
{
    return std::uint64_t { box.width } * box.height;
}

// What may decide between equally good matches. Apart from the band, which is the greatest height
// of a control's text in pixels, an unset member leaves the decision to the next rule.
struct ChoiceContext {
    std::optional<FloatPoint> anchor;
    std::optional<FloatPoint> box_centre;
    bool control_role = false;
    bool link_role = false;
    std::uint32_t band = 0;
};

using Pool = std::vector<OcrItem const*>;

OcrItem const* nearest_to(Pool const& list, FloatPoint point)
{
    OcrItem const* best = nullptr;
    float best_distance = 0;
    for (auto const* item : list) {
        float const distance = squared_distance(float_centre(item->box), point);
        // The strict comparison keeps the earlier item on a tie. An empty list gives null.
        if (!best || distance < best_distance) {
            best = item;
            best_distance = distance;
        }
    }
    return best;
}

// The items no taller than a line of control text, or all of them when none is.
Pool control_sized(Pool const& list, std::uint32_t band)
{
    Pool sized;
    std::copy_if(list.begin(), list.end(), std::back_inserter(sized),
                 [band](OcrItem const* item) { return item->box.height <= band; });
    return sized.empty() ? list : sized;
}

// The rules apply in a fixed order: a single item wins outright, then nearness to the anchor,
// nearness to the model's box, the largest item for a control, the smallest for a link, and last
// the first in the list. The list must not be empty.
OcrItem const* choose_preferred_candidate(Pool const& list, ChoiceContext const& context)
{
    if (list.size() == 1)
        return list.front();
    if (context.anchor)
        return nearest_to(list, *context.anchor);
    if (context.box_centre)
        return nearest_to(context.control_role ? control_sized(list, context.band) : list,
                          *context.box_centre);
    if (context.control_role) {
        OcrItem const* best = nullptr;
        // Here a tie goes to the later item: areas 200, 300 and 300 pick the third. The link rule
        // below compares strictly and keeps the earlier one.
        for (auto const* item : control_sized(list, context.band))
            if (!best || area_of(item->box) >= area_of(best->box))
                best = item;
        return best;
    }
    if (context.link_role) {
        OcrItem const* best = nullptr;
        for (auto const* item : list)
            if (!best || area_of(item->box) < area_of(best->box))
                best = item;
        return best;
    }
    return list.front();
}

// Leaves the score, the selection and the reject reason for the caller to fill in.
OcrCandidateTrace trace_of(OcrItem const& item, std::string strategy)
{
    OcrCandidateTrace trace;
    trace.text = item.text;
    trace.bbox = item.box;
    trace.confidence = item.weight;
    trace.strategy = std::move(strategy);
    return trace;
}

// The result of a tier whose matches are all equally good: the choice rule picks the hit and the
// others are recorded as passed over.
OcrMatchResult exact_tier_result(std::string const& name, Pool const& matches, ChoiceContext const& context)
{
    OcrMatchResult result;
    result.hit = choose_preferred_candidate(matches, context);
    result.strategy = name;
    for (auto const* item : matches) {
        auto trace = trace_of(*item, name);
        // Compares addresses, so two items with the same text are still told apart and just one is
        // marked.
        trace.selected = item == result.hit;
        if (!trace.selected)
            trace.reject_reason = "not preferred size";
        result.candidates.push_back(std::move(trace));
    }
    return result;
}

bool is_control_role(std::string_view role)
{
    // The names are compared as lower case; match_pass lowers the request's role before asking.
    return role == "tab" || role == "radio" || role == "button" || role == "menuitem" || role == "checkbox";
}

// Whether texts of these lengths could have a similarity above `floor`: their longest common
// subsequence is at most the shorter length.
bool similarity_could_exceed(std::size_t a_chars, std::size_t b_chars, float floor)
{
    // Lengths 3 and 17 allow at most 6/20 = 0.3, so with a floor of 0.4 the full comparison is
    // skipped.
    double const bound =
        2.0 * static_cast<double>(std::min(a_chars, b_chars)) / static_cast<double>(a_chars + b_chars);
    return static_cast<float>(bound) > floor;
}

// Finds the item that best fits the nearby text and returns its centre. It searches the full item
// list, not the pool, so an anchor may lie outside the model's surroundings or below the
// confidence limit.
std::optional<FloatPoint> anchor_from(std::string_view nearby_text, std::string const& target,
                                      std::span<OcrItem const> items)
{
    auto const nearby = to_lower_ascii(unicode::trim(nearby_text));
    // An anchor equal to the target would point at the candidates themselves and could not tell
    // them apart.
    if (nearby == target)
        return std::nullopt;
    std::optional<FloatPoint> anchor;
    // The starting value is also the floor: an anchor needs more than 0.4. Later items must beat
    // the best so far, so once a containment has scored 1.0 no other item replaces it.
    float best = 0.4f;
    std::size_t const nearby_chars = unicode::char_count(nearby);
    for (auto const& item : items) {
        auto const key = key_of(item);
        if (key.empty())
            continue;
        float score = 0.0f;
        if (contains(nearby, key) || contains(key, nearby))
            score = 1.0f;
        else if (std::size_t const key_chars = unicode::char_count(key);
                 key_chars <= MAX_ITEM_CHARS && similarity_could_exceed(nearby_chars, key_chars, best))
            // The similarity costs the product of the two lengths: only items of the pool's length
            // are compared, and only when the score could still beat the best so far.
            score = lcs_similarity(nearby, key);
        if (score > best) {
            best = score;
            anchor = float_centre(item.box);
        }
    }
    return anchor;
}

Pool window_pool(Pool const& pool, Rect const& box, std::uint32_t image_width, std::uint32_t image_height)
{
    float const x = static_cast<float>(box.x);
    float const y = static_cast<float>(box.y);
    float const w = static_cast<float>(box.width);
    float const h = static_cast<float>(box.height);
    // The box grows by three of its own widths to each side and three heights up and down, cut at
    // the picture's edges: x 100 with width 20 reaches from 40 to 180.
    float const left = std::max(x - 3 * w, 0.0f);
    float const right = std::min(x + w + 3 * w, static_cast<float>(image_width));
    float const top = std::max(y - 3 * h, 0.0f);
    float const bottom = std::min(y + h + 3 * h, static_cast<float>(image_height));
    Pool inside;
    for (auto const* item : pool) {
        auto const c = float_centre(item->box);
        if (c.x >= left && c.x <= right && c.y >= top && c.y <= bottom)
            inside.push_back(item);
    }
    // A window that holds no item narrows nothing, so the later tiers still have the full pool to
    // search.
    return inside.empty() ? pool : inside;
}

bool inside_avoid_box(Rect const& box, std::span<AvoidBox const> avoid)
{
    auto const centre = centre_of(box);
    // The left and top edges belong to the box, the right and bottom ones do not. The sums are
    // made in 64 bits so that a box near the 32-bit limit does not overflow.
    return std::any_of(avoid.begin(), avoid.end(), [&](AvoidBox const& a) {
        return a.x <= centre.x && centre.x < std::int64_t { a.x } + a.width && a.y <= centre.y &&
               centre.y < std::int64_t { a.y } + a.height;
    });
}

bool substring_match(OcrItem const& item, std::string const& target, std::string const& target_digits,
                     std::size_t target_words, bool target_cjk, std::optional<Regex> const& target_pattern,
                     std::optional<Regex> const& core_pattern)
{
    auto const key = key_of(item);
    if (key.empty())
        return false;
    // A key without letters must carry the same digits as the target: for "Page 12" a lone "1" is
    // turned away. Passing this only admits the item to the tests below.
    if (!has_letter(key)) {
        auto const digits = digits_of(key);
        if (digits.empty() || digits != target_digits)
            return false;
    }
    // Plain containment in either direction replaces the word patterns here. The contained text
    // needs two characters, as a single one occurs in too many labels.
    if (target_cjk || is_cjk(key))
        return (unicode::char_count(target) >= 2 && contains(key, target)) ||
               (unicode::char_count(key) >= 2 && contains(target, key));
    if (word_match(target_pattern, key) || word_match(core_pattern, key))
        return true;
    // The reverse case, where the item is a part of the target, requires more than half of the
    // target's words. For "save as type", "save as" passes with 3 < 4, but "save" fails with 3 <
    // 2. The item's pattern is compiled last, after the cheap tests.
    return unicode::char_count(key) >= 2 && target_words < 2 * word_count(key) &&
           word_match(whole_words_pattern(key), target);
}

struct ScoredItem {
    OcrItem const* item;
    float score;
};

OcrMatchResult match_pass(std::string_view target_text, std::span<OcrItem const> items,
                          OcrMatchRequest const& request)
{
    // The empty result has neither hit nor strategy, which the caller's retry has to allow for.
    if (target_text.empty() || items.empty())
        return {};

    // The ellipsis goes first, so that a space before it is trimmed as well.
    auto const target = to_lower_ascii(unicode::trim(strip_ellipsis(target_text).text));
    auto const target_core = strip_alnum_edges(target);
    auto const target_digits = digits_of(target);

    float const min_confidence = request.min_confidence > 0 ? request.min_confidence : DEFAULT_MIN_CONFIDENCE;
    // Items dropped here cannot be returned by any tier. The item's weight serves as its
    // confidence.
    Pool pool;
    for (auto const& item : items)
        if (item.weight >= min_confidence &&
            unicode::char_count(unicode::trim(item.text)) <= MAX_ITEM_CHARS &&
            (request.avoid.empty() || !inside_avoid_box(item.box, request.avoid)))
            pool.push_back(&item);

    auto const& box = request.model_box;
    // A box without area or a picture of unknown size gives no usable window. The centre of such a
    // box still guides the choice further down.
    if (box && box->width != 0 && box->height != 0 && request.image_width != 0 && request.image_height != 0)
        pool = window_pool(pool, *box, request.image_width, request.image_height);

    ChoiceContext context;
    if (request.nearby_text)
        context.anchor = anchor_from(*request.nearby_text, target, items);
    // Four percent of the picture's height, but at least 40 pixels: 1080 gives 43, 800 gives 40.
    context.band =
        static_cast<std::uint32_t>(std::max(0.04f * static_cast<float>(request.image_height), 40.0f));
    auto const role = to_lower_ascii(request.role.value_or(""));
    context.control_role = is_control_role(role);
    context.link_role = role == "link";
    if (box)
        context.box_centre = float_centre(*box);

    // Runs one test over the pool and gives nothing when no item passes, which sends the pass on
    // to the next tier. Matches keep the pool's order.
    auto const tier = [&](std::string const& name, auto matches_item) -> std::optional<OcrMatchResult> {
        Pool matches;
        std::copy_if(pool.begin(), pool.end(), std::back_inserter(matches),
                     [&](OcrItem const* item) { return matches_item(*item); });
        if (matches.empty())
            return std::nullopt;
        return exact_tier_result(name, matches, context);
    };

    if (auto exact = tier("exact", [&](OcrItem const& item) {
            auto const key = key_of(item);
            // Keys have lost their outer punctuation, so a target such as "(none)" can equal one
            // only through its core.
            return key == target || (!target_core.empty() && key == target_core);
        }))
        return std::move(*exact);

    // A core made of digits alone is left out: folding would turn "10" into "lo" and match it with
    // letters.
    if (unicode::char_count(target_core) >= 2 && has_letter(target_core)) {
        auto const folded_core = fold_ocr_confusables(target_core);
        if (auto folded = tier("exact-folded", [&](OcrItem const& item) {
                return fold_ocr_confusables(key_of(item)) == folded_core;
            }))
            return std::move(*folded);
    }

    {
        auto const target_words = word_count(target);
        bool const target_cjk = is_cjk(target);
        auto const target_pattern = whole_words_pattern(target);
        // A word boundary next to outer punctuation fails when no word character follows it, so a
        // target with such edges gets a second pattern without them.
        auto const core_pattern = target_core != target && unicode::char_count(target_core) >= 2
                                      ? whole_words_pattern(target_core)
                                      : std::nullopt;
        if (auto substring = tier("substring", [&](OcrItem const& item) {
                return substring_match(item, target, target_digits, target_words, target_cjk, target_pattern,
                                       core_pattern);
            }))
            return std::move(*substring);
    }

    std::vector<ScoredItem> scored;
    for (auto const* item : pool) {
        auto const key = key_of(*item);
        // An item shorter than two thirds of the target, in bytes, scores 0: for 9 bytes, 6 are
        // compared and 5 are not. This keeps fragments from becoming fuzzy hits.
        float const score =
            !key.empty() && 3 * key.size() >= 2 * target.size() ? lcs_similarity(target, key) : 0.0f;
        scored.push_back({ item, score });
    }
    // A stable sort keeps equal scores in pool order, so the result does not depend on the sort's
    // internals.
    std::stable_sort(scored.begin(), scored.end(),
                     [](ScoredItem const& a, ScoredItem const& b) { return a.score > b.score; });
    auto const above = [&](float threshold) {
        Pool list;
        for (auto const& entry : scored)
            if (entry.score >= threshold)
                list.push_back(entry.item);
        return list;
    };

    OcrMatchResult result;
    // The highest threshold that has items decides. Within it the scores no longer count for the
    // choice rule, so an item at 0.86 next to the anchor beats one at 0.95 further away.
    if (auto list = above(0.85f); !list.empty()) {
        result.hit = choose_preferred_candidate(list, context);
        result.strategy = "fuzzy-t1";
    } else if (list = above(0.75f); !list.empty()) {
        result.hit = choose_preferred_candidate(list, context);
        result.strategy = "fuzzy-t2";
    } else if (list = above(0.70f); !list.empty()) {
        // At this loosest level the anchor and the role have no say: the item nearest to the
        // model's box wins, or without a box the best score.
        result.hit = context.box_centre ? nearest_to(list, *context.box_centre) : list.front();
        result.strategy = "fuzzy-t3";
    }
    // The best-scored items are recorded even when no threshold was met; their strategy is then
    // plain "fuzzy".
    for (std::size_t i = 0; i < std::min(FUZZY_CANDIDATES, scored.size()); ++i) {
        auto trace = trace_of(*scored[i].item, result.strategy.value_or("fuzzy"));
        trace.score = scored[i].score;
        trace.selected = scored[i].item == result.hit;
        if (!trace.selected)
            trace.reject_reason = scored[i].score < 0.70f ? "score below 0.70" : "not chosen";
        result.candidates.push_back(std::move(trace));
    }
    return result;
}

} // namespace

// Twice the length of the longest common subsequence over the sum of both lengths, counted in code
// points. "save" and "safe" share 3, giving 6/8 = 0.75.
float lcs_similarity(std::string_view a, std::string_view b)
{
    auto const left = unicode::to_utf32(a);
    auto const right = unicode::to_utf32(b);
    if (left.empty() && right.empty())
        return 1.0f;
    if (left.empty() || right.empty())
        return 0.0f;
    // Two rows are enough, since a cell needs only the row before it and its left neighbour. Index
    // 0 stays 0 in both.
    std::vector<std::uint32_t> previous(left.size() + 1, 0);
    std::vector<std::uint32_t> current(left.size() + 1, 0);
    for (char32_t r : right) {
        for (std::size_t i = 1; i <= left.size(); ++i)
            current[i] = left[i - 1] == r ? previous[i - 1] + 1 : std::max(previous[i], current[i - 1]);
        // After the last swap the finished row is in previous, which is where the total is read.
        std::swap(previous, current);
    }
    double const common = previous[left.size()];
    return static_cast<float>(2.0 * common / static_cast<double>(left.size() + right.size()));
}

std::string fold_ocr_confusables(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c == '0')
            c = 'o';
        else if (c == '1' || c == 'i' || c == '|')
            c = 'l';
    }
    return folded;
}

std::string strip_alnum_edges(std::string_view text)
{
    // These starting values make the range empty unless a letter or digit is found, so pure
    // punctuation gives an empty string.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        if (!is_alnum(*it))
            continue;
        begin = std::min(begin, it.byte_offset());
        // Adding the character's byte length keeps the cut from splitting a multi-byte character.
        // Punctuation between the first and last letter or digit stays.
        end = it.byte_offset() + it.byte_length();
    }
    if (begin >= end)
        return {};
    return std::string(unicode::trim(text.substr(begin, end - begin)));
}

OcrMatchResult ocr_match_target(std::string_view target_text, std::span<OcrItem const> items,
                                OcrMatchRequest const& request)
{
    auto first = match_pass(target_text, items, request);
    if (first.hit || !request.model_box)
        return first;

    auto without_box = request;
    // Dropping the box removes both the window around it and its pull on the choice among matches.
    without_box.model_box.reset();
    auto retry = match_pass(target_text, items, without_box);
    // The prefix marks matches found without the box. The strategy is unset when no tier matched,
    // and the candidates carry their own copies of the name.
    if (retry.strategy)
        retry.strategy = "nb-" + *retry.strategy;
    for (auto& candidate : retry.candidates)
        candidate.strategy = "nb-" + candidate.strategy;
    return retry;
}

OcrIsolation ocr_isolation(Rect const& hit_box, std::string_view target_text, std::span<OcrItem const> items)
{
    auto const centre = centre_of(hit_box);
    std::string_view line_text = target_text;
    for (auto const& item : items) {
        // Items below the line weight, such as single words, are passed over, since a word alone
        // would make its hit look isolated. The first line holding the centre is taken.
        if (item.weight >= OCR_LINE_WEIGHT && contains(item.box, centre)) {
            line_text = item.text;
            break;
        }
    }
    OcrIsolation result;
    // At least 1, so an empty text cannot cause a division by zero.
    result.line_len = std::max<std::uint64_t>(unicode::char_count(line_text), 1);
    // "Save" within "Save your changes" gives 4/17, about 0.24. With no line found the target is
    // its own line and gives 1; a target longer than the line is capped at 1.
    result.isolation = std::min(1.0f, static_cast<float>(unicode::char_count(target_text)) /
                                          static_cast<float>(result.line_len));
    return result;
}

} // namespace korivane
