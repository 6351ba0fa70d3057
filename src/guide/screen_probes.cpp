/*
 * Runs the panel's captures as background jobs and waits for each, so the calling thread blocks
 * until the picture or grid is there. For the two JPEG probes a thrown error becomes a failed
 * result; for the change check it becomes a plain false. The change check takes the target-window
 * lock and the baseline lock one after the other, and holds neither while it captures.
 */
#include "guide/screen_probes.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "gfx/image_format.h"
#include "guide/flow_context.h"
#include "util/base64.h"
#include "util/runtime.h"

namespace korivane {
namespace {

std::uint64_t elapsed_ms_since(Clock const& clock, std::chrono::steady_clock::time_point start)
{
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
    // A negative span is raised to 0 first, since the cast to unsigned would turn it into a huge
    // number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
}

CaptureResult capture_result_of(std::vector<std::uint8_t> const& jpeg, std::optional<Rect> crop_rect,
                                std::uint64_t elapsed_ms)
{
    CaptureResult result;
    // The size the JPEG itself declares: what the panel will decode, whatever the fitting did.
    if (auto const size = claimed_image_size(jpeg)) {
        result.width = size->width;
        result.height = size->height;
    }
    result.jpeg_base64 = base64_encode(jpeg);
    result.crop_rect = crop_rect;
    // Counts the raw JPEG, not the text sent: 3000 bytes become 4000 base64 characters.
    result.bytes = jpeg.size();
    result.elapsed_ms = elapsed_ms;
    return result;
}

template<typename T>
Result<T> join_capture(std::future<Result<T>> job)
{
    try {
        // Waits for the job. A failure the job returns passes through unchanged; only a thrown
        // exception gets the "task join" text.
        return job.get();
    } catch (std::exception const& error) {
        return fail("task join: {}", error.what());
    }
}

} // namespace

Result<CaptureResult> capture_screen(CapturePorts ports, std::optional<std::uint8_t> quality, Clock const& clock)
{
    auto const start = clock.steady_now();
    auto const level = quality.value_or(PROBE_JPEG_QUALITY);
    auto jpeg = TRY(join_capture(run_blocking(
        [ports, level] { return capture_primary_monitor_jpeg(ports.displays, ports.grabber, level); })));
    // The time covers the wait for the job as well as the capture, but is read before the base64
    // encoding starts.
    return capture_result_of(jpeg, std::nullopt, elapsed_ms_since(clock, start));
}

Result<CaptureResult> capture_active_window(CapturePorts ports, std::optional<std::uint8_t> quality,
                                            Clock const& clock)
{
    auto const start = clock.steady_now();
    auto capture =
        TRY(join_capture(capture_active_window_task(ports, quality.value_or(PROBE_JPEG_QUALITY))));
    return capture_result_of(capture.jpeg, capture.rect, elapsed_ms_since(clock, start));
}

std::uint32_t screen_change_threshold(std::optional<std::uint32_t> min_cells)
{
    if (!min_cells)
        return SCREEN_CHANGE_MIN_CELLS;
    // A count of 1 becomes 4, 50 stays and 500 becomes 200. A count of 0 also becomes 4; as a
    // threshold, 0 would report a change for two identical grids.
    return std::clamp(*min_cells, SCREEN_CHANGE_LOWEST, SCREEN_CHANGE_HIGHEST);
}

bool screen_cells_changed(std::optional<std::vector<std::uint8_t>> const& baseline,
                          std::optional<std::vector<std::uint8_t>> const& current, std::uint32_t threshold)
{
    if (!baseline || !current || baseline->size() != current->size())
        return false;
    std::uint32_t moved = 0;
    // Going from 100 to 125 counts as moved, from 100 to 124 does not. With the default threshold,
    // 15 moved cells are still no change and 16 are.
    for (std::size_t i = 0; i < current->size(); ++i)
        if (std::abs(int { (*current)[i] } - int { (*baseline)[i] }) >= SCREEN_CELL_MOVED)
            ++moved;
    return moved >= threshold;
}

bool check_screen_changed(FlowContext& flow, std::optional<std::uint32_t> min_cells,
                          ScreenCellsReader const& read_cells)
{
    auto const threshold = screen_change_threshold(min_cells);
    std::optional<WindowId> target;
    {
        auto state = flow.target_window.lock();
        if (!state->full_screen)
            target = state->effective_target();
    }
    ScreenCellsReader reader = read_cells;
    if (!reader)
        reader = [ports = CapturePorts { *flow.platform.windows, *flow.platform.displays,
                                         *flow.platform.screen_grabber }](std::optional<WindowId> window) {
            return screen_cells(ports, window);
        };
    std::optional<std::vector<std::uint8_t>> current;
    try {
        current = run_blocking([reader, target] { return reader(target); }).get();
    } catch (std::exception const&) {
        current.reset();
    }
    // Locked only now, so the comparison uses the baseline as it stands after the capture, even if
    // it was replaced meanwhile.
    auto baseline = flow.screen_baseline.lock();
    return screen_cells_changed(*baseline, current, threshold);
}

} // namespace korivane
