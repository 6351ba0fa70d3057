/*
 * Reads a guidance answer out of the free text of a chat model, which may wrap the JSON in code
 * fences or send an array where an object is expected. The text is stripped of its fences, and its
 * first character then decides between the array and the object reader. An answer that was read
 * but has no steps is given one, so callers can rely on at least one step. Text that cannot be
 * read gives nothing, and a separate function can turn plain text into an answer instead.
 */
#include "router/clients/chat_answer_parser.h"

#include <string>

#include "ai/answer_reader.h"
#include "util/json/members.h"
#include "util/json/record.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

std::string_view const NEEDS_INPUT_INSTRUCTION =
    "Tell me what you'd like to do and which app or window you're in, and I'll guide you.";
std::string_view const TASK_COMPLETE_INSTRUCTION =
    "✓ That looks complete — let me know if there's anything else you'd like help with.";

namespace {

using json::member;

constexpr log::Target LOG { "korivane_backend_lib::ai::deepseek" };
constexpr std::string_view FENCE = "```";
constexpr std::string_view JSON_FENCE = "```json";

GuidanceStep checkpoint_step(std::string_view instruction)
{
    GuidanceStep step;
    step.instruction = std::string(instruction);
    step.checkpoint = true;
    return step;
}

// Only the exact lower-case "json" marker goes with its fence: a model that names another language
// (or shouts) leaves that name in front of the object, and the object is then not read.
std::string_view strip_fences(std::string_view text)
{
    // The longer marker must go first: the bare fence is its prefix, and removing that first would
    // leave "json" in front of the object.
    while (text.starts_with(JSON_FENCE))
        text.remove_prefix(JSON_FENCE.size());
    while (text.starts_with(FENCE))
        text.remove_prefix(FENCE.size());
    while (text.ends_with(FENCE))
        text.remove_suffix(FENCE.size());
    return unicode::trim(text);
}

// The answer object inside the one element of an array, if the element holds one.
std::optional<NavigateStepResponse> unwrap_single_element(json::Value const& element)
{
    // The element may be the answer itself or a tool call that carries it under "input" or
    // "arguments". "steps" is checked first, so an element that has it is read as the answer even
    // when it also has one of the other keys.
    json::Value const* candidate = nullptr;
    if (member(element, "steps"))
        candidate = &element;
    else if (json::Value const* input = member(element, "input"))
        candidate = input;
    else if (json::Value const* arguments = member(element, "arguments"))
        candidate = arguments;
    if (!candidate)
        return std::nullopt;

    // Declared outside the branch because the candidate may point to it until the answer has been
    // read.
    json::Value decoded;
    // Tool arguments are often sent as JSON encoded in a string, which needs a second parse. If
    // that fails, null is passed on to the reader.
    if (candidate->is_string()) {
        auto parsed = json::parse(candidate->get_ref<std::string const&>());
        decoded = parsed ? std::move(*parsed) : json::Value(nullptr);
        candidate = &decoded;
    }
    auto answer = navigate_step_response_from_value(*candidate);
    if (!answer)
        return std::nullopt;
    LOG.info("[parse] answer came inside a one-item array; unwrapped");
    return std::move(*answer);
}

std::optional<NavigateStepResponse> read_array(std::string_view text)
{
    auto first = json::first_from_text<json::Value>(text);
    if (!first || !*first)
        return std::nullopt;
    json::Value const& array = **first;
    // When the single element is no wrapped answer, control falls through and the array is read as
    // a list of steps, so a list of just one step still works.
    if (array.is_array() && array.size() == 1)
        if (auto answer = unwrap_single_element(array.front()))
            return answer;

    auto steps = guidance_steps_from_value(array);
    // An empty list is no answer here; otherwise "[]" would later be filled in as a completed
    // task.
    if (!steps || steps->empty())
        return std::nullopt;
    LOG.info("[parse] answer was a bare list of {} step(s); read as steps", steps->size());
    // Borrowed for its default summary; the blank step it comes with is replaced by the steps just
    // read.
    NavigateStepResponse answer = answer_from_plain_text("");
    answer.steps = std::move(*steps);
    return answer;
}

std::optional<NavigateStepResponse> read_object(std::string_view text)
{
    auto first = first_navigate_step_response(text);
    if (!first || !*first)
        return std::nullopt;
    return std::move(**first);
}

} // namespace

std::optional<NavigateStepResponse> parse_chat_answer(std::string_view text)
{
    std::string_view const stripped = strip_fences(text);
    std::optional<NavigateStepResponse> answer =
        stripped.starts_with('[') ? read_array(stripped) : read_object(stripped);
    if (!answer)
        return std::nullopt;
    // An empty list means that the model has nothing to point at: it either waits for the user or
    // regards the task as done, and needs_input tells which sentence to show.
    if (answer->steps.empty())
        answer->steps.push_back(
            checkpoint_step(answer->needs_input ? NEEDS_INPUT_INSTRUCTION : TASK_COMPLETE_INSTRUCTION));
    return answer;
}

NavigateStepResponse answer_from_plain_text(std::string_view text)
{
    NavigateStepResponse answer;
    // The text is used as given, without trimming or stripping fences. As a checkpoint step it has
    // the same form as the sentences that stand in for missing steps.
    answer.steps.push_back(checkpoint_step(text));
    answer.state_summary = "Continuing task...";
    return answer;
}

} // namespace korivane
