/*
 * Builds recorded steps and turns for the history tests, so that a test states just the
 * instruction, pointer or input it is about. A shown step has a frame and display details, a step
 * that was never shown has neither, and recorded_turn joins steps with the user input that led to
 * them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guide/flow_state.h"

namespace korivane::test {

inline RecordedStep shown_step(std::string instruction,
                             PointerState pointer = PointerHit { { 10, 20, 30, 40 } })
{
    RecordedStep step;
    step.instruction = std::move(instruction);
    // Three bytes are enough where code asks whether a frame exists; they do not decode as a
    // picture.
    step.frame = std::vector<std::uint8_t> { 1, 2, 3 };
    step.frame_width = 64;
    step.frame_height = 48;
    step.overlay_kind = "box";
    step.decision = "HitA11y";
    step.total_ms = 42;
    step.pointer = std::move(pointer);
    return step;
}

inline RecordedStep never_shown_step(std::string instruction)
{
    RecordedStep step;
    step.instruction = std::move(instruction);
    return step;
}

inline RecordedTurn recorded_turn(std::uint64_t seq, UserInputKind kind, std::optional<std::string> text,
                                  std::vector<RecordedStep> steps, bool typed = true)
{
    RecordedTurn turn;
    turn.seq = seq;
    turn.user_input = UserInputRecord { kind, std::move(text), typed, std::nullopt };
    // The first instruction must be read before the next statement moves the steps away, otherwise
    // it would be empty.
    turn.first_instruction = steps.empty() ? std::string() : steps.front().instruction;
    turn.steps = std::move(steps);
    return turn;
}

} // namespace korivane::test
