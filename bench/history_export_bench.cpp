// The session exports on real desktop pictures: a folder export of 30 steps at 2560 × 1440 with every
// option on (goal: under 300 ms a step), and a stored frame as thumbnail (goal: under 40 ms) and as
// full picture (goal: under 100 ms) at 1920 × 1080. Run by hand:
//     build/bench/bench_history_export
#include <cstdint>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop_fixture.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "history/folder_export.h"
#include "history/session_frame.h"
#include "support/temp_dir.h"

namespace {

using namespace korivane;

// The fixture is loaded on the first call and kept until the process exits, so the reference stays
// valid and both benchmarks share one picture.
RgbaFrame const& desktop()
{
    static RgbaFrame const frame = bench::load_desktop_fixture().value();
    return frame;
}

ExportRecord thirty_step_record()
{
    // The 1920 × 1080 capture grows by 4/3 on both sides, so its shape is kept. Scaling and
    // encoding happen once; all steps below get this same JPEG.
    auto const large = resize(desktop(), 2560, 1440, ResampleFilter::triangle);
    auto const jpeg = encode_jpeg_rgb(large, 88).value();
    ExportRecord record;
    // Ten turns of three steps make the 30 steps that the `s_per_step` counter divides by, so
    // change the two together.
    for (std::uint64_t t = 0; t < 10; ++t) {
        RecordedTurn turn;
        turn.seq = t + 1;
        turn.user_input.text = "Make a chart of the sales figures";
        for (int s = 0; s < 3; ++s) {
            RecordedStep step;
            step.instruction = "Click the Insert tab, then choose Chart from the ribbon that opens";
            step.frame = jpeg;
            step.frame_width = 2560;
            step.frame_height = 1440;
            step.app_crop = AppCrop { 100, 60, 2200, 1300 };
            // The first value moves with the step, 600, 640, 680, and every turn repeats those
            // three positions.
            step.pointer = PointerHit { { 600 + 40 * s, 300, 160, 48 } };
            step.mark_scale = 1.5f;
            step.caption_bottom_inset = 40;
            turn.steps.push_back(step);
        }
        record.turns.push_back(turn);
    }
    return record;
}

void folder_export_30_steps(benchmark::State& state)
{
    auto const record = thirty_step_record();
    ExportOptions options;
    options.title = "Chart setup";
    options.crop_to_app = true;
    options.save_clean = true;
    options.draw_pointer = true;
    options.draw_caption = true;
    // Made before the timed loop and destroyed after it, so neither is measured. Each iteration
    // exports into this same directory.
    test::TempDir dir;
    for (auto _ : state) {
        auto folder = export_session_folder(record, dir.path(), options, system_time_now());
        // `SkipWithError` marks the run as failed but doesn't leave the loop body, hence the
        // `break`.
        if (!folder) {
            state.SkipWithError(folder.error().render().c_str());
            break;
        }
    }
    // The rate is 30 × iterations ÷ time, and `kInvert` turns it into seconds per step: 3
    // iterations in 18 s give 5 steps a second, shown as 0.2.
    state.counters["s_per_step"] =
        benchmark::Counter(30, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// A fixed count stops the library from choosing its own number of iterations, which keeps this
// slow export to 90 steps per run.
BENCHMARK(folder_export_30_steps)->Unit(benchmark::kMillisecond)->Iterations(3);

void session_frame(benchmark::State& state)
{
    bool const thumb = state.range(0) != 0;
    // Encoded ahead of the loop, so what is timed starts from stored PNG bytes.
    auto const png = encode_png_rgb(desktop()).value();
    StoredMark const mark { PointerHit { { 800, 400, 120, 40 } }, 1.0f };
    for (auto _ : state) {
        auto reply = session_frame_base64(png, mark, 4, thumb);
        if (!reply) {
            state.SkipWithError(reply.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply->data());
    }
}
// Runs twice, reported as `thumb:1` for the thumbnail and `thumb:0` for the full picture.
BENCHMARK(session_frame)->ArgName("thumb")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
