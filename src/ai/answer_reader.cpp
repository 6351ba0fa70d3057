/*
 * Turns JSON answers into typed values in two ways. The conversions in the first half are
 * tolerant: a value of the wrong shape becomes nothing, an empty list or empty text, so one odd
 * field need not spoil the answer around it. The readers in the second half hand whole texts or
 * values to the JSON layer and pass its errors on as a Result. Nothing here keeps state, and the
 * list conversions share one filter that differs only in its limits.
 */
#include "ai/answer_reader.h"

#include <algorithm>
#include <cmath>

#include "util/json/json.h"
#include "util/unicode.h"

namespace korivane {

namespace {

bool is_blank(std::string_view text)
{
    return unicode::trim(text).empty();
}

// Folds A to Z only: "Save" equals "SAVE", but accented letters in different case stay different.
// Sizes are compared first, so std::equal cannot run past the end of `b`.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Accepts a name as plain text or as the single key of an object whose value is null, so "x" and
// {"x": null} are looked up alike. A second key or a value other than null gives nothing.
template<class E>
std::optional<E> enum_from_value(json::Value const& value)
{
    if (value.is_string())
        return json::match_wire_name<E>(value.get_ref<std::string const&>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return json::match_wire_name<E>(value.begin().key());
    return std::nullopt;
}

struct TextListLimits {
    // Counted in characters after trimming, not in bytes.
    std::size_t max_chars;
    std::size_t max_entries;
    bool drop_repeats;
};

// Keeps the usable entries in their order and skips the others. With at most 3 entries and repeats
// dropped, ["Open", "open ", 5, "A", "B", "C"] gives "Open", "A", "B".
std::vector<std::string> text_list_from_value(json::Value const& value, TextListLimits limits)
{
    std::vector<std::string> kept;
    if (!value.is_array())
        return kept;
    for (auto const& element : value) {
        // The limit counts kept entries, so skipped ones use up no place.
        if (kept.size() >= limits.max_entries)
            break;
        if (!element.is_string())
            continue;
        std::string_view text = unicode::trim(element.get_ref<std::string const&>());
        // An entry that is too long is left out whole, not cut short.
        if (text.empty() || unicode::char_count(text) > limits.max_chars)
            continue;
        if (limits.drop_repeats && std::any_of(kept.begin(), kept.end(), [&](auto const& earlier) {
                return equal_ignoring_ascii_case(earlier, text);
            }))
            continue;
        kept.emplace_back(text);
    }
    return kept;
}

} // namespace

// --- tolerant conversions ---

std::optional<std::string> optional_text_from_value(json::Value const& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto const& text = value.get_ref<std::string const&>();
    if (is_blank(text))
        return std::nullopt;
    // The text is returned with its outer spaces; trimming serves only the blank test.
    // note_from_value, in contrast, returns trimmed text.
    return text;
}

std::optional<TargetRole> target_role_from_value(json::Value const& value)
{
    return enum_from_value<TargetRole>(value);
}

std::optional<TargetRegion> target_region_from_value(json::Value const& value)
{
    return enum_from_value<TargetRegion>(value);
}

std::optional<BBox> bbox_from_value(json::Value const& value)
{
    if (!value.is_array())
        return std::nullopt;
    // Four plain numbers are taken in the order given, with no sorting or range check. A list of
    // four points fails the number test and goes on to the polygon branch.
    if (value.size() == 4 &&
        std::all_of(value.begin(), value.end(), [](auto const& n) { return n.is_number(); }))
        return BBox { value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                      value[3].get<double>() };

    // A polygon of [x, y, …] points: its bounding box, in the order of a flat box.
    if (value.empty())
        return std::nullopt;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool first = true;
    for (auto const& point : value) {
        // One bad point rejects the whole polygon; values after the first two of a point are
        // ignored.
        if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number())
            return std::nullopt;
        double x = point[0].get<double>();
        double y = point[1].get<double>();
        // The first point sets all four bounds. Comparing it with the initial zeros would stretch
        // every box to the origin.
        min_x = first ? x : std::min(min_x, x);
        max_x = first ? x : std::max(max_x, x);
        min_y = first ? y : std::min(min_y, y);
        max_y = first ? y : std::max(max_y, y);
        first = false;
    }
    // Points are x first, the box is y first: [[10, 20], [30, 5]] gives 5, 10, 20, 30.
    return BBox { min_y, min_x, max_y, max_x };
}

// Takes a whole number from 0 to 4294967295 in any of three spellings: 7, 7.0 and " +7 " all give
// 7, while -1, 7.5 and "7a" give nothing.
std::optional<std::uint32_t> element_id_from_value(json::Value const& value)
{
    constexpr std::uint64_t MAX_ID = 4294967295u;
    if (value.is_number_unsigned() || value.is_number_integer()) {
        if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
            return std::nullopt;
        auto id = value.get<std::uint64_t>();
        if (id > MAX_ID)
            return std::nullopt;
        return static_cast<std::uint32_t>(id);
    }
    if (value.is_number_float()) {
        double id = value.get<double>();
        // The range is tested before the cast because converting a double that does not fit the
        // integer type is undefined behaviour.
        if (!std::isfinite(id) || id < 0 || id > static_cast<double>(MAX_ID) || std::trunc(id) != id)
            return std::nullopt;
        return static_cast<std::uint32_t>(id);
    }
    if (!value.is_string())
        return std::nullopt;
    std::string_view text = unicode::trim(value.get_ref<std::string const&>());
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Catches a lone "+" as well as blank text; otherwise the loop would not run and the result
    // would be id 0.
    if (text.empty())
        return std::nullopt;
    std::uint64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at each digit, so `id` stays far below the 64-bit limit however long the text
        // is. For "4294967296" the last digit takes 429496729 past the maximum.
        if (id > MAX_ID)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(id);
}

// Stricter than element_id_from_value: 3 is a count, but 3.0 and "3" give nothing.
std::optional<std::uint64_t> count_from_value(json::Value const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::vector<std::string> plan_outline_from_value(json::Value const& value)
{
    // Repeats stay, since two steps of an outline may have the same wording.
    return text_list_from_value(value, { .max_chars = 70, .max_entries = 8, .drop_repeats = false });
}

std::vector<std::string> suggested_tasks_from_value(json::Value const& value)
{
    return text_list_from_value(value, { .max_chars = 80, .max_entries = 3, .drop_repeats = true });
}

std::vector<std::string> keep_from_value(json::Value const& value)
{
    return text_list_from_value(value, { .max_chars = 200, .max_entries = 5, .drop_repeats = false });
}

std::string note_from_value(json::Value const& value)
{
    // A value that is not text gives the same empty result as a blank note.
    if (!value.is_string())
        return {};
    return std::string(unicode::trim(value.get_ref<std::string const&>()));
}

// --- readers ---

Result<NavigateStepResponse> navigate_step_response_from_text(std::string_view text)
{
    return json::from_text<NavigateStepResponse>(text);
}

// Success may still carry nothing, so callers must test the optional as well as the Result.
Result<std::optional<NavigateStepResponse>> first_navigate_step_response(std::string_view text)
{
    return json::first_from_text<NavigateStepResponse>(text);
}

Result<NavigateStepResponse> navigate_step_response_from_value(json::Value const& value)
{
    return json::from_value<NavigateStepResponse>(value);
}

// The list comes back as one Result: callers get either a list or a single error.
Result<std::vector<GuidanceStep>> guidance_steps_from_text(std::string_view text)
{
    return json::from_text<std::vector<GuidanceStep>>(text);
}

Result<std::vector<GuidanceStep>> guidance_steps_from_value(json::Value const& value)
{
    return json::from_value<std::vector<GuidanceStep>>(value);
}

Result<GuidanceStep> guidance_step_from_text(std::string_view text)
{
    return json::from_text<GuidanceStep>(text);
}

Result<GuidanceStep> guidance_step_from_value(json::Value const& value)
{
    return json::from_value<GuidanceStep>(value);
}

Result<std::vector<AvoidEntry>> avoid_entries_from_value(json::Value const& value)
{
    return json::from_value<std::vector<AvoidEntry>>(value);
}

Result<AvoidEntry> avoid_entry_from_value(json::Value const& value)
{
    return json::from_value<AvoidEntry>(value);
}

// A mismatch is returned as an error here, whereas bbox_from_value answers with nothing.
Result<Rect> rect_from_value(json::Value const& value)
{
    return json::from_value<Rect>(value);
}

} // namespace korivane
