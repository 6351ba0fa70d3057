#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/types.h"
#include "gfx/geometry.h"
#include "session/session_turn.h"

namespace korivane {

// Where the target application's window lay inside a step's picture, in picture pixels.
using AppCrop = Rect;

// One step of a turn as the turn log keeps it for the session export: what the model said, and,
// once the step was presented, how it was located and drawn.
struct RecordedStep {
    std::optional<std::uint64_t> total_ms;
    std::string instruction;
    std::optional<std::string> target_text;
    // The role's name with a capital first letter ("Button", "Menuitem" …).
    std::optional<std::string> target_role;
    std::optional<std::string> clipboard;
    // The clean screenshot taken when the step was presented (JPEG), with where the application lay
    // in it and its pixel size.
    std::optional<std::vector<std::uint8_t>> frame;
    std::optional<Rect> app_crop;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    std::optional<std::string> decision;
    std::optional<std::string> overlay_kind;
    PointerState pointer = PointerMiss {};
    float mark_scale = 1.0f;
    std::uint32_t caption_bottom_inset = 0;
    bool checkpoint = false;
    bool redacted = false;

    bool operator==(RecordedStep const&) const = default;
};

// The role's wire name with a capital first letter ("textbox" gives "Textbox"): how the turn log and
// the step feed name roles.
std::string capitalised_role_name(TargetRole role);

// One record per step of a model answer, in order, before anything was located: the pointer
// missed, the mark at scale 1, nothing decided or drawn yet.
std::vector<RecordedStep> recorded_steps_from_guidance(std::span<GuidanceStep const> steps);

} // namespace korivane
