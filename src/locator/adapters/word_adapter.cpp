/*
 * Locates text in an open Word document and describes the cursor for the model, both through COM
 * on the running Word. For locating, the occurrences of the target are collected with their
 * surrounding text, one is picked by the nearby text, and its character range is measured on the
 * screen. When the query lists places to avoid, the order changes: occurrences are measured and
 * filtered first and the pick is made among the rest. The state block is a separate path that
 * starts from the window's selection and builds its text line by line, giving up when an essential
 * line is not available.
 */
#include "locator/adapters/word_adapter.h"

#include <algorithm>
#include <cstdlib>

#include "locator/adapters/office_com.h"
#include "locator/locate_request.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// Bounds the search for a common word: a target that occurs 200 times yields the first 30, and
// messages then count 30.
constexpr int MAX_OCCURRENCES = 30;
constexpr std::size_t MAX_ALTERNATIVES = 5;
constexpr int CONTEXT_CHARS = 80;
constexpr std::size_t PARAGRAPH_CHARS = 90;

constexpr std::string_view STATE_HEADER =
    "\n[App State — Word] authoritative for the fields listed here; the screenshot cannot show the text "
    "cursor "
    "at all, so trust these over anything you infer about where the cursor is.\n";

// Bundles what the helpers need for one locate call. The automation port is held by reference, so
// a session must not outlive it.
struct WordSession {
    OfficeAutomation& office;
    OfficeObjectPtr window;
    OfficeObjectPtr document;
};

Result<std::int32_t> read_i32(OfficeAutomation& office, OfficeObject const& object, std::string const& name)
{
    auto const value = TRY(com_get(office, object, name));
    return saturate_i32(TRY(variant_to_f64(value)));
}

// Turns a character range into a rectangle, or nothing when Word cannot place it on the screen, as
// with text scrolled out of view.
std::optional<Rect> word_range_screen_rect(WordSession const& s, std::int32_t start, std::int32_t end)
{
    auto range = com_call(s.office, *s.document, "Range", { Variant::i4(start), Variant::i4(end) });
    if (!range || range->type != VariantType::dispatch || !range->object)
        return std::nullopt;
    auto const point = com_get_point(s.office, *s.window, range->object);
    if (!point)
        return std::nullopt;
    // These are left, top, width and height, not two corners. Sizes below 1 are refused before the
    // casts to unsigned, where a negative one would wrap.
    auto const [left, top, width, height] = *point;
    if (width < 1 || height < 1 || !on_screen_origin(left, top))
        return std::nullopt;
    return Rect { left, top, std::uint32_t(width), std::uint32_t(height) };
}

// The answer of Execute may come as a Boolean or as a number; a value that is neither is an error,
// not "not found".
Result<bool> found_flag(Variant const& value)
{
    if (value.type == VariantType::boolean)
        return value.flag;
    return TRY(variant_to_f64(value)) != 0;
}

std::string occurrence_context(WordSession const& s, std::int32_t start, std::int32_t end,
                               std::int32_t doc_end)
{
    // Clipped at both ends: a hit at 30..35 in a document ending at 100 reads 0..100. The end is
    // widened to 64 bits so that adding 80 cannot overflow.
    auto range =
        com_call(s.office, *s.document, "Range",
                 { Variant::i4(std::max(start - CONTEXT_CHARS, 0)),
                   Variant::i4(std::min<std::int64_t>(std::int64_t { end } + CONTEXT_CHARS, doc_end)) });
    // An unreadable context becomes an empty string. The occurrence is still listed, but no nearby
    // text can be found in it.
    if (!range || range->type != VariantType::dispatch || !range->object)
        return {};
    auto text = com_get_text(s.office, *range->object);
    return text ? variant_to_string(*text).value_or("") : std::string {};
}

// Runs the same Find again and again on one range. A COM error at any step discards what was
// collected so far, whereas an ordinary end of the search returns it.
Result<std::vector<WordOccurrence>> collect_occurrences(WordSession const& s, std::string const& target)
{
    auto const content = TRY(com_get_path(s.office, s.document, { "Content" }));
    // Must be read before the first Execute: each hit shrinks this range to the text found, and
    // End would then be the end of that hit instead of the document's.
    auto const doc_end = TRY(read_i32(s.office, *content, "End"));
    auto const find = TRY(com_get_path(s.office, content, { "Find" }));
    std::vector<WordOccurrence> out;
    std::int32_t previous = -1;
    for (int iteration = 1; iteration <= MAX_OCCURRENCES; ++iteration) {
        auto const result =
            TRY(com_call_method(s.office, *find, "Execute",
                                { Variant::bstr(target), Variant::boolean(false), Variant::boolean(false),
                                  Variant::boolean(false), Variant::boolean(false), Variant::boolean(false),
                                  Variant::boolean(true), Variant::i4(0) }));
        if (!TRY(found_flag(result)))
            break;
        auto const start = TRY(read_i32(s.office, *content, "Start"));
        auto const end = TRY(read_i32(s.office, *content, "End"));
        // Each hit must start after the one before it. A search that stays in place or jumps back
        // would otherwise repeat hits until the limit. The initial -1 lets a hit at character 0
        // through.
        if (start <= previous)
            break;
        WordOccurrence occurrence;
        occurrence.context = occurrence_context(s, start, end, doc_end);
        // Each earlier round added one entry, so the numbers run 1, 2, 3 without gaps. locate
        // relies on them being unique.
        occurrence.index = iteration;
        // Equals 80 for a hit far enough into the document, and less near its start: a hit at 200
        // has offset 80, one at 30 has offset 30.
        occurrence.offset = std::max(start - std::max(start - CONTEXT_CHARS, 0), 0);
        occurrence.start = start;
        occurrence.end = end;
        out.push_back(std::move(occurrence));
        previous = start;
    }
    return out;
}

// Keeps an occurrence with its measured rectangle, so that filtering and the final answer use the
// same measurement.
struct Located {
    WordOccurrence occurrence;
    Rect rect;
};

AdapterHit miss(std::string detail, std::vector<Rect> alternatives = {})
{
    return AdapterHit { std::move(detail), std::move(alternatives), std::nullopt };
}

} // namespace

std::optional<WordOccurrence> word_pick_by_nearby(std::vector<WordOccurrence> const& occurrences,
                                                  std::optional<std::string> const& nearby)
{
    // A single occurrence wins outright, even when the nearby text is missing or does not appear
    // around it.
    if (occurrences.size() == 1)
        return occurrences.front();
    if (!nearby)
        return std::nullopt;
    auto const needle = unicode::to_utf32(unicode::to_lower(unicode::trim(*nearby)));
    // Blank nearby text would be found at position 0 of every context and rank the occurrences by
    // nothing meaningful.
    if (needle.empty())
        return std::nullopt;
    std::vector<std::pair<std::int64_t, WordOccurrence const*>> ranked;
    for (auto const& occurrence : occurrences) {
        // Positions in characters, like the offset they are compared with.
        auto const context = unicode::to_utf32(unicode::to_lower(occurrence.context));
        auto const at = context.find(needle);
        if (at == std::u32string::npos)
            continue;
        // Distance runs from the start of the occurrence to the middle of the nearby text. With
        // offset 80 and a five-letter word found at 60, the middle is 62 and the distance 18.
        auto const middle = std::int64_t(at) + std::int64_t(needle.size()) / 2;
        ranked.emplace_back(std::llabs(occurrence.offset - middle), &occurrence);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    if (ranked.empty())
        return std::nullopt;
    // A tie is refused rather than decided by order: distances 18 and 40 pick the first, 18 and 18
    // pick none.
    if (ranked.size() == 1 || ranked[0].first < ranked[1].first)
        return *ranked[0].second;
    return std::nullopt;
}

bool WordAdapter::applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    if (!query.role || (*query.role != "heading" && *query.role != "other" && *query.role != "text"))
        return false;
    if (unicode::trim(query.target_text).size() < 3)
        return false;
    return window_class_lower(ports.windows, window) == "opusapp" ||
           window_exe_stem(ports.windows, window) == "winword";
}

Result<AdapterHit> WordAdapter::locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    std::string const target(unicode::trim(query.target_text));
    auto app = com_get_active_object(ports.office, "Word.Application");
    if (!app)
        return miss("no COM instance: " + app.error().message());
    auto word_window = com_window_for_hwnd(ports.office, *app, ports.windows, window);
    if (!word_window)
        return miss(word_window.error().message());
    auto document = com_get_path(ports.office, *word_window, { "Document" });
    // A window without a reachable document is reported as an error, unlike the two lookups above,
    // which end in a miss.
    if (!document)
        return std::unexpected(document.error().context("Window.Document"));
    WordSession const s { ports.office, *word_window, *document };

    auto const occurrences = TRY(collect_occurrences(s, target));
    if (occurrences.empty())
        return miss(fmt::format("Find: {} not present in the document text", target));

    std::optional<Located> picked;
    std::string suffix;
    if (query.avoid.empty()) {
        // The pick is made before anything is measured, so hits that are out of view still compete
        // and can make the target ambiguous.
        auto const one = word_pick_by_nearby(occurrences, query.nearby_text);
        if (!one) {
            std::vector<Rect> alternatives;
            for (auto const& occurrence : occurrences) {
                if (alternatives.size() == MAX_ALTERNATIVES)
                    break;
                if (auto rect = word_range_screen_rect(s, occurrence.start, occurrence.end))
                    alternatives.push_back(*rect);
            }
            // Taken before the vector is moved into the call below, whose arguments may be
            // evaluated in any order. The limit above keeps it at 5 or less.
            auto const visible = alternatives.size();
            return miss(
                fmt::format("{} occurrences of {}, none singled out by nearby_text — ambiguous ({} visible)",
                            occurrences.size(), target, visible),
                std::move(alternatives));
        }
        auto const rect = word_range_screen_rect(s, one->start, one->end);
        if (!rect)
            return miss(fmt::format("found {} but its rect is unavailable (scrolled out of view?)", target));
        picked = Located { *one, *rect };
    } else {
        // Hits that cannot be measured are dropped along with the rejected ones, since there is no
        // centre to compare with the places to avoid.
        std::vector<Located> kept;
        for (auto const& occurrence : occurrences)
            if (auto rect = word_range_screen_rect(s, occurrence.start, occurrence.end))
                if (!centre_in_any(*rect, query.avoid))
                    kept.push_back({ occurrence, *rect });
        if (kept.empty())
            return miss(fmt::format("all resolvable occurrences of {} were already rejected", target));
        std::vector<WordOccurrence> remaining;
        for (auto const& k : kept)
            remaining.push_back(k.occurrence);
        // Rejection alone can settle the choice: if two of three hits are dropped, the remaining
        // one is picked without any nearby text.
        auto const one = word_pick_by_nearby(remaining, query.nearby_text);
        if (!one) {
            std::vector<Rect> alternatives;
            for (std::size_t i = 0; i < kept.size() && i < MAX_ALTERNATIVES; ++i)
                alternatives.push_back(kept[i].rect);
            return miss(
                fmt::format("{} non-rejected occurrences of {} remain — ambiguous", kept.size(), target),
                std::move(alternatives));
        }
        // The pick is a copy, so its rectangle is looked up by number. With hit 1 rejected, kept
        // holds 2 and 3, and picking 3 leads to kept[1]. The search always succeeds because the
        // candidates were copied from kept.
        picked = *std::ranges::find(kept, one->index, [](Located const& l) { return l.occurrence.index; });
        suffix = ", after avoid filtering";
    }
    auto const reason = query.nearby_text ? "nearby-corroborated" : "sole occurrence";
    return AdapterHit { fmt::format("Find hit {} of {} at chars {}..{} ({}{})", picked->occurrence.index,
                                    occurrences.size(), picked->occurrence.start, picked->occurrence.end,
                                    reason, suffix),
                        {},
                        AdapterMatch { target, "WordText", picked->rect, 1.0f } };
}

namespace {

// Any failure gives no value instead of an error, so cursor_line can leave out a single part and
// keep the others.
std::optional<std::int32_t> word_information(OfficeAutomation& office, OfficeObject const& selection,
                                             int kind)
{
    auto value = com_call(office, selection, "Information", { Variant::i4(kind) });
    if (!value)
        return std::nullopt;
    auto number = variant_to_f64(*value);
    if (!number)
        return std::nullopt;
    return saturate_i32(*number);
}

std::optional<std::string> cursor_line(OfficeAutomation& office, OfficeObjectPtr const& window,
                                       OfficeObject const& selection)
{
    std::vector<std::string> parts;
    auto const page = word_information(office, selection, 3);
    auto const pages = word_information(office, selection, 4);
    if (page && pages)
        parts.push_back(fmt::format("page {} of {}", *page, *pages));
    if (auto const section = word_information(office, selection, 2)) {
        if (auto sections = com_get_path(office, window, { "Document", "Sections" })) {
            auto const count = read_i32(office, **sections, "Count");
            // The section is worth a mention only when there are several, so a document with one
            // section shows none.
            if (count && *count > 1)
                parts.push_back(fmt::format("section {} of {}", *section, *count));
        }
    }
    if (auto const line = word_information(office, selection, 10))
        parts.push_back(fmt::format("line {}", *line));
    auto const story = com_get(office, selection, "StoryType");
    if (!story)
        return std::nullopt;
    auto const story_type = variant_to_f64(*story);
    parts.push_back(story_type && *story_type == 7   ? "in the header"
                    : story_type && *story_type == 9 ? "in the footer"
                                                     : "in the main body");
    return "Cursor: " + fmt::format("{}", fmt::join(parts, ", "));
}

std::optional<std::string> selection_line(OfficeAutomation& office, OfficeObjectPtr const& selection)
{
    auto const type = com_get(office, *selection, "Type");
    if (!type)
        return std::nullopt;
    auto const kind = variant_to_f64(*type);
    // With only an insertion point there is no selected text to count, so the range is not read.
    if (!kind || *kind == 1)
        return "Selection: none (insertion point only)";
    auto const range = com_get_path(office, selection, { "Range" });
    if (!range)
        return std::nullopt;
    auto const text = com_get(office, **range, "Text");
    if (!text)
        return std::nullopt;
    auto const chars = text->type == VariantType::bstr ? unicode::char_count(text->text) : 0;
    return fmt::format("Selection: {} characters selected", chars);
}

// Quotes the first paragraph the selection touches, flattened to one line. Nothing is returned
// when it cannot be read, which is kept apart from a paragraph that is empty.
std::optional<std::string> paragraph_line(OfficeAutomation& office, OfficeObjectPtr const& selection)
{
    auto paragraph = com_call(office, *selection, "Paragraphs", { Variant::i4(1) });
    if (!paragraph || paragraph->type != VariantType::dispatch || !paragraph->object)
        return std::nullopt;
    auto const range = com_range_of(office, paragraph->object);
    if (!range)
        return std::nullopt;
    auto const text_value = com_get_text(office, **range);
    if (!text_value)
        return std::nullopt;
    auto const raw = variant_to_string(*text_value);
    if (!raw)
        return std::nullopt;
    std::string flat;
    for (char32_t const c : unicode::code_points(*raw))
        unicode::append_utf8(flat, c == U'\r' || c == U'\n' || c == U'\u0007' ? U' ' : c);
    std::string const text(unicode::trim(flat));
    if (text.empty())
        return "Paragraph: (empty)";
    auto const chars = unicode::char_count(text);
    // Exactly 90 characters are still quoted whole. A paragraph of 120 is cut to 90 and followed
    // by "(120 characters in full)", so the reader knows that text is missing.
    if (chars <= PARAGRAPH_CHARS)
        return "Paragraph: \"" + text + "\"";
    return fmt::format("Paragraph: \"{}…\" ({} characters in full)",
                       unicode::truncate_chars(text, PARAGRAPH_CHARS), chars);
}

} // namespace

// The cursor and selection lines are required, and failing to get either drops the whole block.
// The style and paragraph lines are extras that are left out silently.
std::optional<std::string> word_state_block(AdapterPorts ports, WindowId window)
{
    auto& office = ports.office;
    auto app = com_get_active_object(office, "Word.Application");
    if (!app)
        return std::nullopt;
    auto word_window = com_window_for_hwnd(office, *app, ports.windows, window);
    if (!word_window)
        return std::nullopt;
    auto selection = com_get_path(office, *word_window, { "Selection" });
    if (!selection)
        return std::nullopt;
    std::vector<std::string> lines;
    auto cursor = cursor_line(office, *word_window, **selection);
    if (!cursor)
        return std::nullopt;
    lines.push_back(std::move(*cursor));
    auto selected = selection_line(office, *selection);
    if (!selected)
        return std::nullopt;
    lines.push_back(std::move(*selected));
    // Each step may fail without harm to the block, and a style name that is blank after trimming
    // adds no line.
    if (auto style = com_get_path(office, *selection, { "Style" }))
        if (auto name = com_get(office, **style, "NameLocal"))
            if (auto text = variant_to_string(*name); text && !unicode::trim(*text).empty())
                lines.push_back("Paragraph style: " + std::string(unicode::trim(*text)));
    if (auto paragraph = paragraph_line(office, *selection))
        lines.push_back(std::move(*paragraph));
    return std::string(STATE_HEADER) + fmt::format("{}", fmt::join(lines, "\n")) + "\n";
}

} // namespace korivane
