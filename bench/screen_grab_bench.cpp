// Screen reads on the X desktop. Run inside a desktop, e.g.
//     scripts/with-desktop build/bench/bench_screen_grab
#include <benchmark/benchmark.h>
// Before the X headers, whose None macro would clash with its own.
#include <gtest/gtest.h>

#include "capture/frame_encoding.h"
#include "capture/screen_grab.h"
#include "capture/window_capture.h"
#include "desktop/widget_factory.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/linux_screen_grabber.h"
#include "platform/linux/linux_windows.h"

namespace korivane {
namespace {

// One 1920x1080 read of the screen, converted to RGBA.
void grab_full_hd(benchmark::State& state)
{
    LinuxScreenGrabber grabber;
    for (auto _ : state) {
        auto frame = grabber.grab({ 0, 0, 1920, 1080 });
        if (!frame) {
            state.SkipWithError(frame.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}
BENCHMARK(grab_full_hd)->Unit(benchmark::kMillisecond);

// The same area through the monitor composition (one monitor: the frame is the monitor's read).
void capture_rect_one_monitor(benchmark::State& state)
{
    LinuxDisplays displays;
    LinuxScreenGrabber grabber;
    for (auto _ : state) {
        auto frame = capture_rect(displays, grabber, { 0, 0, 1920, 1080 });
        if (!frame) {
            state.SkipWithError(frame.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}
BENCHMARK(capture_rect_one_monitor)->Unit(benchmark::kMillisecond);

// A rectangle across two monitors: two reads drawn onto one canvas.
void capture_rect_two_monitors(benchmark::State& state)
{
    LinuxDisplays displays;
    LinuxScreenGrabber grabber;
    for (auto _ : state) {
        auto frame = capture_rect(displays, grabber, { 960, 0, 1920, 1080 });
        if (!frame) {
            state.SkipWithError(frame.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}
BENCHMARK(capture_rect_two_monitors)->Unit(benchmark::kMillisecond);

// What a step sends the model: gtk3-widget-factory filling the left monitor (1920×1080), read with
// the window stack's facts, greyed outside its application's windows, fitted and encoded as JPEG.
// Goal: under 15 ms; the grab alone is grab_full_hd.
void capture_window_jpeg_full_hd(benchmark::State& state)
{
    korivane::testing::WidgetFactory const factory(false, 1920, 1080);
    LinuxWindows windows({});
    LinuxDisplays displays;
    LinuxScreenGrabber grabber;
    CapturePorts const ports { windows, displays, grabber };
    for (auto _ : state) {
        auto capture = capture_window_jpeg(ports, factory.window(), SESSION_FRAME_QUALITY, {});
        if (!capture) {
            state.SkipWithError(capture.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(capture->jpeg.data());
    }
}
BENCHMARK(capture_window_jpeg_full_hd)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace korivane

BENCHMARK_MAIN();
