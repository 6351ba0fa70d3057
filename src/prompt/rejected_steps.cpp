/*
 * Turns the user's rejected steps into a prompt block and checks a newly proposed step against the
 * same list. Both paths skip steps rejected only for pointer placement, so a step that the block
 * leaves out is not matched either. Matching works on texts reduced to letters and digits:
 * instructions are compared for every remaining step, targets only when the reason condemns the
 * step itself.
 */
#include "prompt/rejected_steps.h"

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view BLOCK_HEADER =
    "[Rejected steps] The user marked these steps wrong on this screen. Do "
    "not give any of them again, however it is worded:";
constexpr std::string_view BLOCK_CLOSING =
    "If no other step would move the task on, say so plainly in the instruction and give no target.";
constexpr std::size_t SHOWN_INSTRUCTION_CHARS = 200;

// Rejected for where the pointer stood or for a target that could not be found: the step itself
// may still be right, so it is neither listed nor compared.
bool is_placement_reason(std::optional<std::string> const& reason)
{
    return reason && (*reason == "wrong_spot" || *reason == "not_found" || *reason == "cant_find");
}

// Rejected as a step: pointing at the same target again repeats it, whatever the words.
bool is_step_reason(std::optional<std::string> const& reason)
{
    return reason && (*reason == "wrong_instruction" || *reason == "already_done");
}

// Also covers an absent or unknown reason, since steps with either are still listed.
std::string_view reason_text(std::optional<std::string> const& reason)
{
    if (reason && *reason == "wrong_instruction")
        return "the wrong action for the goal";
    if (reason && *reason == "already_done")
        return "the user had already done it";
    return "marked wrong";
}

} // namespace

std::vector<std::reference_wrapper<RejectedStep const>>
listed_rejected_steps(std::span<RejectedStep const> steps)
{
    std::vector<std::reference_wrapper<RejectedStep const>> listed;
    for (auto const& step : steps) {
        // The result refers to the caller's steps without copying them, so they must outlive it.
        if (!is_placement_reason(step.reason))
            listed.emplace_back(step);
    }
    return listed;
}

std::string rejected_steps_block(std::span<RejectedStep const> steps)
{
    auto const listed = listed_rejected_steps(steps);
    if (listed.empty())
        return {};

    std::string block(BLOCK_HEADER);
    std::size_t number = 0;
    for (RejectedStep const& step : listed) {
        // Numbers run over listed steps only: if the second of three was a "wrong_spot", the
        // others show as 1 and 2.
        ++number;
        auto const instruction = unicode::truncate_chars(step.instruction, SHOWN_INSTRUCTION_CHARS);
        auto const target = unicode::trim(step.target);
        if (target.empty())
            block += fmt::format("\n{}. \"{}\": {}", number, instruction, reason_text(step.reason));
        else
            block += fmt::format("\n{}. \"{}\" (target \"{}\"): {}", number, instruction, target,
                                 reason_text(step.reason));
    }
    block += '\n';
    block += BLOCK_CLOSING;
    return block;
}

std::string comparison_form(std::string_view text)
{
    std::string form;
    for (char32_t c : unicode::code_points(text)) {
        // Spaces and punctuation vanish without a trace, so "Save as" and "Save-as" both give
        // "saveas".
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
            // Each character on its own: its full lower-case mapping, free of what stands around it.
            if (c < 0x80)
                form += static_cast<char>((c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c);
            else
                form += unicode::to_lower(unicode::to_utf8(c));
        }
    }
    return form;
}

bool matches_rejected_step(std::string_view instruction, std::string_view target,
                           std::span<RejectedStep const> steps)
{
    auto const proposed_instruction = comparison_form(instruction);
    auto const proposed_target = comparison_form(target);
    for (auto const& step : steps) {
        if (is_placement_reason(step.reason))
            continue;
        // Without the emptiness check, two steps that both lack a target would count as the same
        // step.
        if (!proposed_target.empty() && is_step_reason(step.reason) &&
            comparison_form(step.target) == proposed_target)
            return true;
        // This applies to the remaining reasons too, so a step marked "wrong_other" is recognised
        // by its instruction but not by its target.
        if (!proposed_instruction.empty() && comparison_form(step.instruction) == proposed_instruction)
            return true;
    }
    return false;
}

} // namespace korivane
