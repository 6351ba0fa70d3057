#include "ai/sanitize.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "util/log.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::types" };

// A JSON string literal after the key and its colon. Written with possessive, unrolled repeats: it
// matches exactly what `"(?:[^"\\]|\\.)*"` matches (a literal has only one way to be read), but
// without a backtracking frame per character, which on a long instruction exhausts the engine's
// limits and silently finds nothing.
constexpr std::string_view FIELD_VALUE_TAIL = R"("\s*:\s*("[^"\\]*+(?:\\.[^"\\]*+)*+"))";

constexpr std::string_view CODE_FENCE = "```";
constexpr std::string_view QUOTED_INSTRUCTION_KEY = "\"instruction\"";

// The clean-up patterns, compiled once for the whole process and shared by every thread.
struct CleanupPatterns {
    // An element id from the screen-elements list leaked into the prose: "(id: 12)", "[ID 3]",
    // "（ID：4）"; brackets of either kind may pair up. Group 1 holds the digits.
    //
    // This is `[(\[（【［〔]\s*id\s*[:#=：]?\s*(\d{1,5})\s*[)\]）】］〕]` with its white-space runs made
    // possessive. It matches the same texts with the same group: white space, "id", the separators,
    // digits and brackets are disjoint, so each run has only one way to be read. Written plainly,
    // `\s*[:#=：]?\s*` can split a long run of spaces after "(id" in every possible way before giving
    // up, and a run of 100,000 spaces then stalls a reply for tens of seconds.
    Regex element_id_tag =
        Regex::fixed(R"((?i)[(\[（【［〔]\s*+id\s*+(?:[:#=：]\s*+)?(\d{1,5})\s*+[)\]）】］〕])");
    Regex markdown_emphasis = Regex::fixed(R"(\*\*([^*\n]+)\*\*|__([^_\n]+)__)");
    Regex inline_code = Regex::fixed(R"(`([^`\n]+)`)");
    Regex blank_run = Regex::fixed(R"([ \t]{2,})");
    Regex space_before_punctuation = Regex::fixed(R"( +([.,;:!?]))");
};

CleanupPatterns const& cleanup_patterns()
{
    static CleanupPatterns const patterns;
    return patterns;
}

std::optional<std::string> decode_json_string_literal(std::string_view literal)
{
    auto value = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool is_blank(std::string_view text)
{
    return unicode::trim(text).empty();
}

// Ids of the tags in prose order, duplicates kept. Digits other than ASCII ones name no id.
std::vector<std::uint32_t> leaked_element_ids(std::string_view instruction)
{
    std::vector<std::uint32_t> ids;
    for (auto const& match : cleanup_patterns().element_id_tag.captures_all(instruction)) {
        auto digits = match.str(1);
        std::uint32_t id = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (error == std::errc() && end == digits.data() + digits.size())
            ids.push_back(id);
    }
    return ids;
}

std::string cleaned_prose(std::string_view instruction)
{
    auto const& patterns = cleanup_patterns();
    auto text = patterns.element_id_tag.replace_all(instruction, "");
    text = patterns.markdown_emphasis.replace_all(text, "$1$2");
    text = patterns.inline_code.replace_all(text, "$1");
    text = patterns.blank_run.replace_all(text, " ");
    text = patterns.space_before_punctuation.replace_all(text, "$1");
    return std::string(unicode::trim(text));
}

} // namespace

std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view field)
{
    std::string pattern;
    pattern.reserve(1 + field.size() + FIELD_VALUE_TAIL.size());
    pattern.push_back('"');
    pattern.append(field);
    pattern.append(FIELD_VALUE_TAIL);
    auto regex = Regex::compile(pattern);
    if (!regex)
        return std::nullopt;
    auto captures = regex->captures(text);
    if (!captures)
        return std::nullopt;
    return decode_json_string_literal(captures->str(1));
}

namespace {

// An instruction that holds the JSON answer itself gives back the fields inside it.
void recover_fenced_answer(GuidanceStep& step)
{
    auto trimmed = unicode::trim(step.instruction);
    bool has_fence = trimmed.find(CODE_FENCE) != std::string_view::npos;
    if (!has_fence && !trimmed.starts_with('{'))
        return;
    // A fenced block that does not hold an answer (a code sample, say) is left as the model wrote it.
    if (trimmed.find(QUOTED_INSTRUCTION_KEY) == std::string_view::npos)
        return;
    // Work on a copy: the instruction is replaced below while the text is still read.
    std::string const text(trimmed);

    if (auto inner = extract_json_string_field(text, "instruction")) {
        LOG.info("[sanitize] fenced-JSON instruction recovered ({} chars → {})", text.size(), inner->size());
        step.instruction = std::move(*inner);
        if (!step.target_text || is_blank(*step.target_text))
            step.target_text = extract_json_string_field(text, "target_text");
        // Unlike the target text, a nearby text that the step already has, even a blank one, is kept.
        if (!step.target_nearby_text)
            step.target_nearby_text = extract_json_string_field(text, "target_nearby_text");
        return;
    }
    if (has_fence) {
        auto stripped = replace_every(replace_every(text, "```json", " "), CODE_FENCE, " ");
        step.instruction = std::string(unicode::trim(stripped));
        LOG.info("[sanitize] fenced block stripped (no inner instruction found)");
    }
}

// Markdown, leaked element ids and stray spaces come out of the prose.
void clean_prose(GuidanceStep& step)
{
    auto ids = leaked_element_ids(step.instruction);
    auto cleaned = cleaned_prose(step.instruction);
    if (cleaned != step.instruction) {
        LOG.info("[sanitize] instruction cleaned (leaked ids: [{}])", fmt::join(ids, ", "));
        step.instruction = std::move(cleaned);
    }
    if (step.target_element_id)
        return;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Several different ids leave the target open: guessing one would point at the wrong control.
    if (ids.size() == 1) {
        step.target_element_id = ids.front();
        LOG.info("[sanitize] recovered target_element_id={} from instruction prose", ids.front());
    }
}

} // namespace

void sanitize_reply(std::vector<GuidanceStep>& steps)
{
    for (auto& step : steps) {
        recover_fenced_answer(step);
        clean_prose(step);
    }
}

} // namespace korivane
