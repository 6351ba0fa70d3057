// Text recognition on a 1920×1080 capture of a GTK window full of controls (the widget factory):
// the whole frame read by one Tesseract engine and by engines on bands in parallel, and a 300×100
// crop enlarged ×2 as the region tier reads it. Engines are started before timing; a locate reuses
// them the same way. Goals: whole frame under 400 ms, crop under 60 ms.
//     build/bench/bench_ocr

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "gfx/crop.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "platform/linux/tesseract_ocr.h"
#include "util/file_io.h"

namespace {

using namespace korivane;

constexpr char const* DIALOG_FIXTURE = KORIVANE_TEST_DATA_DIR "/ocr/dialog_1920x1080.png";
constexpr char const* TESSDATA = "/usr/share/tesseract-ocr/5/tessdata";

RgbaFrame const& dialog()
{
    static RgbaFrame const frame = [] {
        auto const bytes = read_file_if_exists(DIALOG_FIXTURE);
        if (!bytes || !*bytes) {
            fmt::print(stderr, "cannot read {}\n", DIALOG_FIXTURE);
            std::exit(1);
        }
        auto decoded =
            decode_png(std::span(reinterpret_cast<std::uint8_t const*>((*bytes)->data()), (*bytes)->size()));
        if (!decoded) {
            fmt::print(stderr, "cannot decode {}: {}\n", DIALOG_FIXTURE, decoded.error().render());
            std::exit(1);
        }
        return std::move(*decoded);
    }();
    return frame;
}

// The two toggle-button rows of the capture, as the region tier crops around a model's box.
RgbaFrame enlarged_crop()
{
    return resize(crop(dialog(), 380, 50, 300, 100), 600, 200, ResampleFilter::lanczos3);
}

void read(benchmark::State& state, TesseractOcrEngine& engine, RgbaFrame const& picture)
{
    std::size_t words = 0;
    // The first read starts the engines; a locate finds them running.
    if (auto const warm = engine.recognize(picture, "en-US"); !warm) {
        state.SkipWithError(warm.error().render().c_str());
        return;
    }
    std::clock_t const cpu_start = std::clock();
    for (auto _ : state) {
        auto const lines = engine.recognize(picture, "en-US");
        words = 0;
        for (auto const& line : *lines)
            words += line.words.size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = static_cast<double>(words);
    // The processor time of every thread per read: what a read costs whatever else the machine runs.
    state.counters["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
                               static_cast<double>(state.iterations());
}

void BM_FullFrameOneEngine(benchmark::State& state)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8", 1);
    engine.set_bands(false);
    read(state, engine, dialog());
}

void BM_FullFrameBands(benchmark::State& state)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    read(state, engine, dialog());
}

void BM_CropEnlarged(benchmark::State& state)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    auto const picture = enlarged_crop();
    read(state, engine, picture);
}

BENCHMARK(BM_FullFrameOneEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FullFrameBands)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CropEnlarged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

BENCHMARK_MAIN();
