#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/screen_element.h"
#include "ai/types.h"
#include "gfx/geometry.h"
#include "locator/locate_request.h"
#include "locator/locator_ports.h"
#include "locator/orchestrator.h"
#include "platform/windows.h"

// Between a model's step and the target locator: the step's box on the screen, whether the model's
// boxes may be used at all, and the locate itself with what the packs add for the window.
namespace korivane {

// The model names (lower-cased substrings) whose boxes are not trusted when the setting is unset.
inline constexpr std::string_view DEFAULT_BBOX_DISTRUST_MODELS = "nemotron,gemma,kimi";
inline constexpr std::uint64_t ICON_A11Y_BUDGET_MS = 150;
inline constexpr std::uint64_t STEP_A11Y_BUDGET_MS = 500;

// Fills the pack fields of a locate request (templates, hint region, scale prior, icons apply) for
// the window's title and the target text; none for a window without a title. The packs' own rule.
using PackLocateHook = std::function<void(
    LocateRequest& request, std::optional<std::string_view> window_title, std::string_view target_text)>;

// The locate itself, for callers that answer it some other way (tests); blocking like locate_target.
using StepLocateRunner = std::function<LocateResult(std::string_view target_text,
                                                    LocateRequest const& request, SentFrame const& sent)>;

struct StepLocator {
    LocatorPorts ports;
    // Empty: no pack applies.
    PackLocateHook apply_pack;
    LocatorSetup setup {};
    // Empty: locate_target over the ports and the setup.
    StepLocateRunner run {};
};

// What the step is located with besides the step itself.
struct StepLocateInput {
    std::optional<WindowId> target_window;
    std::optional<std::filesystem::path> debug_ocr_image_path;
    std::optional<Rect> ai_bbox;
    bool trust_ai_bbox = true;
    std::vector<Rect> avoid;
    std::shared_ptr<std::vector<ScreenElement> const> element_snapshot;
    std::optional<SentFrame> sent;
    // The element list still shows the window as it is. A step that names no element then takes the
    // one entry named as its target, which the locator checks on the screen at its point before it
    // would search the accessibility bus.
    bool element_list_fresh = false;
};

// The locate request a step gives, with the packs' fields for the window's title.
LocateRequest step_locate_request(StepLocator const& locator, GuidanceStep const& step,
                                  StepLocateInput input);

// The id of the one entry of the list whose name is the target text (letters and digits compared,
// case ignored); none when no entry or several are.
std::optional<std::uint32_t> listed_target_id(std::vector<ScreenElement> const& list,
                                              std::string_view target_text);

// Locates the step's target; none when the step has no target text (blank counts as none) or the
// locator ended in an error, which is logged.
std::optional<LocateResult> locate_step_target(StepLocator const& locator, GuidanceStep const& step,
                                               StepLocateInput input);

// The step's box (0–1000, or fractions, over the picture the model saw) on the screen, given where
// the picture was taken. None without a box or a capture, for a box that is reversed, not finite,
// thinner than a pixel, or that covers nearly the whole picture.
std::optional<Rect> map_model_box(GuidanceStep const& step, std::optional<Rect> const& last_capture_rect);

// False when any entry of the comma-separated list occurs in the model's name (ASCII case ignored).
bool model_box_trusted(std::string_view model, std::string_view distrust_list);

} // namespace korivane
