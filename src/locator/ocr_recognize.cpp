/*
 * Turns a picture into recognised lines and words. Both entry points first settle which recogniser
 * reads, from the script of the target text and the recognisers installed, and then pass the
 * engine's lines through build_line_items, which merges cut-up CJK pieces and weighs lines above
 * words. When no recogniser better suited to the target can be had, the default one reads.
 */
#include "locator/ocr_recognize.h"

#include <algorithm>

#include "gfx/image_decode.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::ocr" };

bool in_cjk_ranges(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_hangul(char32_t c)
{
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF);
}

bool is_kana(char32_t c)
{
    return c >= 0x3040 && c <= 0x30FF;
}

bool is_han(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Characters of scripts written without blanks between words, whose recognised pieces belong
// together. Hangul is written with blanks and stays apart.
bool is_joinable(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3000 && c <= 0x303F);
}

template<typename Predicate>
bool any_char(std::string_view text, Predicate predicate)
{
    auto const chars = unicode::code_points(text);
    return std::any_of(chars.begin(), chars.end(), predicate);
}

char32_t first_char(std::string_view text)
{
    // The text must not be empty, as its first code point is read without a check;
    // build_line_items drops blank words before it asks.
    return *unicode::code_points(text).begin();
}

char32_t last_char(std::string_view text)
{
    // Code points are decoded from the front, so the last one is found by walking through them; an
    // empty text gives 0, which is not joinable.
    char32_t last = 0;
    for (char32_t c : unicode::code_points(text))
        last = c;
    return last;
}

std::string_view primary_subtag(std::string_view tag)
{
    // Without a hyphen, find returns npos and substr keeps the whole tag: "zh-Hans-CN" gives "zh",
    // and "ja" stays "ja".
    return tag.substr(0, tag.find('-'));
}

// The preferred recognisers' primary subtags for a target in CJK script; empty for other targets.
std::vector<std::string_view> preference_for(std::string_view target)
{
    if (!any_char(target, in_cjk_ranges))
        return {};
    // The order of these tests settles mixed scripts. Japanese mixes kana with Han characters, so
    // kana must be tested first: "設定する" asks for "ja" before "zh", while "設定" alone asks for "zh"
    // before "ja".
    if (any_char(target, is_hangul))
        return { "ko" };
    if (any_char(target, is_kana))
        return { "ja", "zh" };
    if (any_char(target, is_han))
        return { "zh", "ja" };
    return {};
}

std::string join(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string joined;
    for (auto const& part : parts) {
        if (!joined.empty())
            joined += separator;
        joined += part;
    }
    return joined;
}

// The recogniser to read with: the default one unless the target's script asks for another.
std::string choose_recognizer(OcrEngine& engine, std::string const& default_tag, std::string_view target)
{
    auto const preference = preference_for(target);
    if (preference.empty())
        return default_tag;
    auto const default_primary = to_lower_ascii(primary_subtag(default_tag));
    // A default anywhere in the list will do, whatever its rank: "ja-JP" is kept for a target of
    // Han characters although "zh" comes first there.
    if (std::find(preference.begin(), preference.end(), default_primary) != preference.end())
        return default_tag;

    // A failure to list the recognisers counts as having none installed, so reading goes on with
    // the default.
    auto const installed = engine.installed_recognizers().value_or(std::vector<std::string> {});
    // The preference is the outer loop, so its order beats that of the installed list: for "ja"
    // before "zh", an installed "ja" wins even when listed after "zh-CN".
    for (auto const code : preference) {
        for (auto const& tag : installed) {
            if (to_lower_ascii(primary_subtag(tag)) != code)
                continue;
            // The first match decides: if it will not start, the default reads and no further tag
            // is tried.
            if (auto started = engine.start_recognizer(tag); !started) {
                LOG.warn("[ocr] recognizer {} would not start ({}); reading with {}", tag,
                         started.error().render(), default_tag);
                return default_tag;
            }
            LOG.info("[ocr] recognizer {} for a CJK target (profile default {})", tag, default_tag);
            return tag;
        }
    }
    auto const plain_primary = primary_subtag(default_tag);
    if (plain_primary != "zh" && plain_primary != "ja" && plain_primary != "ko")
        LOG.info("[ocr] CJK target but no Chinese/Japanese/Korean recognizer is installed; reading with {} "
                 "(installed: {})",
                 default_tag, join(installed, ", "));
    return default_tag;
}

Rect union_of(Rect const& a, Rect const& b)
{
    auto const ea = edges_of(a);
    auto const eb = edges_of(b);
    return rect_from_edges({ std::min(ea.left, eb.left), std::min(ea.top, eb.top),
                             std::max(ea.right, eb.right), std::max(ea.bottom, eb.bottom) });
}

} // namespace

std::vector<OcrItem> build_line_items(std::span<OcrWord const> words)
{
    std::vector<OcrItem> entries;
    for (auto const& word : words) {
        auto const text = unicode::trim(word.text);
        if (text.empty())
            continue;
        // Only the two characters that meet are tested, so "設" and "定" become "設定", while a
        // following "OK" starts an entry of its own.
        if (!entries.empty() && is_joinable(last_char(entries.back().text)) &&
            is_joinable(first_char(text))) {
            entries.back().text += text;
            entries.back().box = union_of(entries.back().box, word.box);
            continue;
        }
        entries.push_back({ std::string(text), word.box, OCR_WORD_WEIGHT });
    }
    // The line's box is taken from front() below, which needs at least one entry; a line of blank
    // words gives no items.
    if (entries.empty())
        return {};

    // The box starts as the first entry's, because a union with a default Rect would stretch it to
    // the picture's origin.
    OcrItem line { {}, entries.front().box, OCR_LINE_WEIGHT };
    for (auto const& entry : entries) {
        if (!line.text.empty())
            line.text += ' ';
        line.text += entry.text;
        line.box = union_of(line.box, entry.box);
    }

    std::vector<OcrItem> items;
    // An item without an area is left out, though its text still counts in the line. The line is
    // copied, not moved, as its text is compared below.
    if (line.box.width != 0 && line.box.height != 0)
        items.push_back(line);
    // A line of one entry gives only the line item, so the same text is not listed twice: "Save"
    // gives one item, "Save as" gives three.
    for (auto& entry : entries)
        if (entry.box.width != 0 && entry.box.height != 0 && entry.text != line.text)
            items.push_back(std::move(entry));
    return items;
}

namespace {

// The tag of the recogniser to read with, started and ready.
Result<std::string> pick_recognizer(OcrEngine& engine, std::optional<std::string_view> target_text)
{
    auto default_tag = engine.default_recognizer();
    if (!default_tag)
        return fail("OCR engine init: {}", default_tag.error().render());
    return target_text ? choose_recognizer(engine, *default_tag, *target_text) : *default_tag;
}

Result<OcrOutput> read_items(OcrEngine& engine, RgbaFrame const& picture, std::string const& tag)
{
    auto lines = engine.recognize(picture, tag);
    if (!lines)
        return fail("RecognizeAsync await: {}", lines.error().render());

    OcrOutput output;
    output.recognizer = tag;
    for (auto const& line : *lines) {
        auto items = build_line_items(line.words);
        std::move(items.begin(), items.end(), std::back_inserter(output.items));
    }
    return output;
}

} // namespace

Result<OcrOutput> ocr_recognize_frame(OcrEngine& engine, RgbaFrame const& picture,
                                      std::optional<std::string_view> target_text)
{
    auto const tag = TRY(pick_recognizer(engine, target_text));
    return read_items(engine, picture, tag);
}

Result<OcrOutput> ocr_recognize(OcrEngine& engine, std::span<std::uint8_t const> image_bytes,
                                std::optional<std::string_view> target_text)
{
    // The recogniser is picked before the picture is decoded, so an engine failure is the one
    // reported when both would fail.
    auto const tag = TRY(pick_recognizer(engine, target_text));
    auto picture = decode_image(image_bytes);
    if (!picture)
        return fail("BitmapDecoder await: {}", picture.error().render());
    return read_items(engine, *picture, tag);
}

} // namespace korivane
