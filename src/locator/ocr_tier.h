#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "locator/hit_test.h"
#include "locator/locate_request.h"
#include "locator/locate_trace.h"
#include "locator/locator_ports.h"

// The second half of the locator's road: OCR of the picture the model saw (or a fresh capture),
// matching, and the checks that a text match is the control and not a label near it; then region OCR
// and icon templates when text fails.
namespace korivane {

// How a tier ended the road.
struct TierEnd {
    FinalDecision decision;
    std::optional<LocatedElement> located;
};

// Runs OCR and the later tiers; writes the trace's ocr and template records. The role check under
// the hit point is waited for at most `role_check_limit`.
TierEnd run_ocr_tiers(LocatorPorts const& ports, std::string_view target_text, LocateRequest const& request,
                      SentFrame const& sent, LocateTrace& trace, std::chrono::milliseconds role_check_limit);

// The facts the acceptance of an OCR hit weighs.
struct CorroborationFacts {
    HitPointCategory kind = HitPointCategory::unknown;
    bool near_anchor = false;
    bool isolation_ok = false;
    // Near a trusted model box.
    bool near_model_box = false;
    // The target is one of the pack's icons.
    bool icon_target = false;
    // The match was fuzzy.
    bool fuzzy = false;
    // The role names text rather than a control ("text", "other", "heading").
    bool text_role = false;
    bool model_box_disagrees = false;
};

// Whether the hit is accepted, the model box's veto included (it never overrules an interactive
// control under the hit).
bool corroboration_accepts(CorroborationFacts const& facts);

// A hit on a short line, or one taking up enough of a long one, stands on its own; a control's role
// whose hit point reads as content asks for much more.
bool isolation_is_ok(std::uint64_t line_len, float isolation, std::optional<std::string> const& role,
                     HitPointCategory kind);

// The item box's centre lies outside the model box widened by 5 % of the picture's diagonal.
bool disagrees_with_model_box(Rect const& item_box, Rect const& model_box, std::uint32_t image_width,
                              std::uint32_t image_height);

// The item box's centre lies within 20 % of the picture's diagonal of the model box's centre.
bool is_near_model_box(Rect const& item_box, Rect const& model_box, std::uint32_t image_width,
                       std::uint32_t image_height);

// The word for a hit-point kind in texts: "interactive", "content" or "unknown".
std::string_view kind_word(HitPointCategory kind);

} // namespace korivane
