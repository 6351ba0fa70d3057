/*
 * Rescues an answer when the model writes its navigate_step call into the message text instead of
 * making a real tool call. The text is first read as JSON, with or without a code fence. Failing
 * that, and only if a call marker is present, the fields are cut out of the loose `key:value`
 * syntax by searching for each key and the nearest terminator. The result is one step, or nothing
 * when no instruction can be found.
 */
#include "router/clients/relay_pseudo_call.h"

#include <array>
#include <charconv>

#include "ai/answer_reader.h"
#include "router/clients/debug_text.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::managed" };

constexpr std::array<std::string_view, 4> CALL_MARKERS = { "navigate_step{", "navigate_step(",
                                                           "default_api:navigate_step",
                                                           "default_api.navigate_step" };

// An instruction may contain commas, so it ends only at a comma followed by a known key, or at a
// closing bracket.
constexpr std::array<std::string_view, 10> INSTRUCTION_ENDS = {
    ",overlay_type:",
    ",target_bbox:",
    ",target_role:",
    ",target_text:",
    ",target_region:",
    ",target_nearby_text:",
    ",clipboard:",
    ",checkpoint:",
    "}",
    "]",
};
// Stricter than the instruction's ends: a target text stops at its first comma.
constexpr std::array<std::string_view, 3> TARGET_TEXT_ENDS = { "}", "]", "," };
constexpr std::array<std::string_view, 3> STATE_SUMMARY_ENDS = { ",steps:", ",needs_input:", "}" };

constexpr std::string_view FENCE = "```";
constexpr std::string_view JSON_FENCE = "```json";

// Each group is unambiguous (digits, then an optional fraction), so a search backtracks at most
// once over each run of blanks or digits: no input makes it slow.
Regex const& box_pattern()
{
    static Regex const pattern =
        Regex::fixed(R"(target_bbox\s*[:=]\s*\[\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*,)"
                     R"(\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\])");
    return pattern;
}

// Turns "```json {...} ```" into "{...}". The longer fence is tested first because it begins with
// the shorter one, which would leave "json" before the payload. Either end may be missing.
std::string_view strip_fence(std::string_view text)
{
    if (text.size() < FENCE.size())
        return text;
    if (text.size() >= JSON_FENCE.size() && text.starts_with(JSON_FENCE))
        text = unicode::trim_start(text.substr(JSON_FENCE.size()));
    else if (text.starts_with(FENCE))
        text = unicode::trim_start(text.substr(FENCE.size()));
    if (text.size() >= FENCE.size() && text.ends_with(FENCE))
        text = unicode::trim_end(text.substr(0, text.size() - FENCE.size()));
    return text;
}

// The whole text must be a number that a double can hold; trailing characters or an out-of-range
// value give nullopt.
std::optional<double> read_number(std::string_view digits)
{
    double value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<BBox> find_box(std::string_view text)
{
    auto const groups = box_pattern().captures(text);
    if (!groups)
        return std::nullopt;
    BBox box {};
    // Group 0 is the whole match, so the numbers start at group 1. One unreadable number discards
    // the whole box.
    for (std::size_t i = 0; i < box.size(); ++i) {
        auto const value = read_number(groups->str(i + 1));
        if (!value)
            return std::nullopt;
        box[i] = *value;
    }
    return box;
}

// Parsed JSON without a usable first instruction has nothing to show, so it does not count as
// recovered.
bool has_first_instruction(NavigateStepResponse const& answer)
{
    return !answer.steps.empty() && !unicode::trim(answer.steps.front().instruction).empty();
}

std::string_view strip_quotes(std::string_view text)
{
    auto const is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!text.empty() && is_quote(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Uses the first occurrence of the key. With "instruction:'Click Save',target_text:'Save'}" the
// rest after the key is cut at position 12, before ",target_text:", and loses its quotes, giving
// Click Save. A blank value counts as absent.
std::optional<std::string> extract_pseudo_call_field(std::string_view text, std::string_view key,
                                                     std::span<std::string_view const> terminators)
{
    auto const found = text.find(key);
    if (found == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(found + key.size());
    std::size_t end = rest.size();
    for (auto terminator : terminators)
        end = std::min(end, rest.find(terminator));
    std::string_view const value = unicode::trim(strip_quotes(unicode::trim(rest.substr(0, end))));
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

bool is_leaked_tool_call(std::string_view text)
{
    for (auto marker : CALL_MARKERS) {
        if (text.find(marker) != std::string_view::npos)
            return true;
    }
    return false;
}

std::optional<NavigateStepResponse> recover_leaked_pseudo_call(std::string_view content)
{
    content = unicode::trim(content);
    if (auto answer = navigate_step_response_from_text(strip_fence(content));
        answer && has_first_instruction(*answer))
        return std::move(*answer);
    // Ordinary prose leaves here, so that a sentence merely containing "instruction:" is not taken
    // for a call.
    if (!is_leaked_tool_call(content))
        return std::nullopt;

    // The instruction is the one required field; the target text, box and summary may be missing
    // without failing the recovery.
    auto instruction = extract_pseudo_call_field(content, "instruction:", INSTRUCTION_ENDS);
    if (!instruction)
        return std::nullopt;
    GuidanceStep step;
    step.instruction = std::move(*instruction);
    step.target_text = extract_pseudo_call_field(content, "target_text:", TARGET_TEXT_ENDS);
    step.target_bbox = find_box(content);
    step.checkpoint = true;

    NavigateStepResponse answer;
    answer.state_summary =
        extract_pseudo_call_field(content, "state_summary:", STATE_SUMMARY_ENDS).value_or("");
    LOG.info("[managed] recovered leaked default_api pseudo-call (target_text={})",
             optional_debug_text(step.target_text));
    answer.steps.push_back(std::move(step));
    // The recovered step is an action to carry out, unlike a plain message, which waits for the
    // user's input.
    answer.needs_input = false;
    return answer;
}

} // namespace korivane
