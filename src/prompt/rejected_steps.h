#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korivane {

// A step that the user marked wrong with the Wrong button on the current screen. The correction
// flow keeps the list of them, in the order they were rejected.
struct RejectedStep {
    // The instruction as it was shown.
    std::string instruction;
    // The step's target text; empty when it had none.
    std::string target;
    // The reason code the panel sent ("wrong_instruction", "already_done", "wrong_spot",
    // "not_found", "cant_find", "wrong_other" …); absent when none was sent.
    std::optional<std::string> reason;

    bool operator==(RejectedStep const&) const = default;
};

// The steps that count as wrong steps: those rejected only because the pointer stood in the wrong
// place or the target was not found are left out. Order kept.
std::vector<std::reference_wrapper<RejectedStep const>>
listed_rejected_steps(std::span<RejectedStep const> steps);

// The block that lists the rejected steps and forbids giving any of them again; empty when no step
// is listed.
std::string rejected_steps_block(std::span<RejectedStep const> steps);

// True when the first step of a corrected answer repeats a rejected one: the same instruction
// apart from case, spacing and punctuation, or, for a step rejected as the wrong action or as
// already done, the same target in whatever words.
bool matches_rejected_step(std::string_view instruction, std::string_view target,
                           std::span<RejectedStep const> steps);

// The text's letters and digits, lower-cased, with everything else dropped: "Click Save!" and
// "click  save" both give "clicksave".
std::string comparison_form(std::string_view text);

} // namespace korivane
