#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "capture/capture_result.h"
#include "capture/window_capture.h"
#include "platform/windows.h"
#include "util/clock.h"
#include "util/result.h"

// The panel's screen probes: a model-sized JPEG of the primary monitor or of the window in front,
// and the autopilot's question whether the target's screen changed since the last shown step.
// Their captures run on the blocking pool; none of them takes the router lock.
namespace korivane {

struct FlowContext;

inline constexpr std::uint8_t PROBE_JPEG_QUALITY = 80;
inline constexpr std::uint32_t SCREEN_CHANGE_MIN_CELLS = 16;
inline constexpr std::uint32_t SCREEN_CHANGE_LOWEST = 4;
inline constexpr std::uint32_t SCREEN_CHANGE_HIGHEST = 200;
// A cell moved when its grey level differs by this much or more.
inline constexpr int SCREEN_CELL_MOVED = 25;

// The primary monitor; errors are the capture's own, or "task join: {}" for a broken job.
Result<CaptureResult> capture_screen(CapturePorts ports, std::optional<std::uint8_t> quality,
                                     Clock const& clock = SystemClock::instance());
// The window in front (the program's own windows are never chosen), the rest greyed; crop_rect is
// the window's rectangle.
Result<CaptureResult> capture_active_window(CapturePorts ports, std::optional<std::uint8_t> quality,
                                            Clock const& clock = SystemClock::instance());

// 16 without a count; otherwise the count kept within 4..200.
std::uint32_t screen_change_threshold(std::optional<std::uint32_t> min_cells);

// Whether at least `threshold` cells moved; false without either grid or for grids of different
// lengths.
bool screen_cells_changed(std::optional<std::vector<std::uint8_t>> const& baseline,
                          std::optional<std::vector<std::uint8_t>> const& current, std::uint32_t threshold);

// The grid of a window (the window in front for none); none when it cannot be captured.
using ScreenCellsReader = std::function<std::optional<std::vector<std::uint8_t>>(std::optional<WindowId>)>;

// Compares a fresh grid of the target (the window in front in full-screen scope) with the baseline
// of the last shown step, which stays as it is. Never fails: every problem answers false. Empty
// `read_cells`: the capture over the platform.
bool check_screen_changed(FlowContext& flow, std::optional<std::uint32_t> min_cells,
                          ScreenCellsReader const& read_cells = {});

} // namespace korivane
