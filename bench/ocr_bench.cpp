// Text recognition on two real 1920×1080 captures, each with 55 labels read by eye (the GTK widget
// factory, and a desktop with a terminal listing beside it), and on a 300×100 crop enlarged ×2 as
// the region tier reads it. Each picture is read with the scheme in use (for full frames: layout on
// at most two bands, then every line read on its own on all workers; a picture of one band is read
// whole) and with the one it replaced (layout and reading together on bands, one worker per band),
// in the same run. Engines are started before
// timing; a locate reuses them the same way. Besides the time, each full frame reports how many of
// its labels were found. Goals: the widget factory under 400 ms with at least 52 of 55 labels, the
// crop under 60 ms.
//     build/bench/bench_ocr

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "gfx/crop.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "platform/linux/tesseract_ocr.h"
#include "support/ocr_labels.h"
#include "util/file_io.h"

namespace {

using namespace korivane;

constexpr char const* TESSDATA = "/usr/share/tesseract-ocr/5/tessdata";

RgbaFrame load_png(std::filesystem::path const& path)
{
    auto const bytes = read_file_if_exists(path);
    if (!bytes || !*bytes) {
        fmt::print(stderr, "cannot read {}\n", path.string());
        std::exit(1);
    }
    auto decoded =
        decode_png(std::span(reinterpret_cast<std::uint8_t const*>((*bytes)->data()), (*bytes)->size()));
    if (!decoded) {
        fmt::print(stderr, "cannot decode {}: {}\n", path.string(), decoded.error().render());
        std::exit(1);
    }
    return std::move(*decoded);
}

struct LabelledFrame {
    RgbaFrame picture;
    std::vector<test::OcrLabel> labels;
};

LabelledFrame const& widget_factory()
{
    static LabelledFrame const frame { load_png(test::ocr_labels_dir() / "widget-factory-1920x1080.png"),
                                       test::read_ocr_labels(test::ocr_labels_dir() /
                                                             "widget-factory-labels.tsv") };
    return frame;
}

LabelledFrame const& desktop()
{
    static LabelledFrame const frame { load_png(std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "gfx" /
                                                "desktop_1920x1080.png"),
                                       test::read_ocr_labels(test::ocr_labels_dir() / "desktop-labels.tsv") };
    return frame;
}

// The two toggle-button rows of a dialog capture, as the region tier crops around a model's box.
RgbaFrame const& enlarged_crop()
{
    static RgbaFrame const picture = [] {
        auto const dialog =
            load_png(std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "ocr" / "dialog_1920x1080.png");
        return resize(crop(dialog, 380, 50, 300, 100), 600, 200, ResampleFilter::lanczos3);
    }();
    return picture;
}

void read(benchmark::State& state, OcrReadScheme scheme, RgbaFrame const& picture,
          std::vector<test::OcrLabel> const& labels)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    engine.set_scheme(scheme);
    // The first read starts the engines; a locate finds them running.
    auto lines = engine.recognize(picture, "en-US");
    if (!lines) {
        state.SkipWithError(lines.error().render().c_str());
        return;
    }
    std::clock_t const cpu_start = std::clock();
    for (auto _ : state) {
        lines = engine.recognize(picture, "en-US");
        benchmark::DoNotOptimize(lines);
    }
    // The processor time of every thread per read: what a read costs whatever else the machine runs.
    state.counters["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
                               static_cast<double>(state.iterations());
    std::size_t words = 0;
    for (auto const& line : *lines)
        words += line.words.size();
    state.counters["words"] = static_cast<double>(words);
    if (labels.empty())
        return;
    auto const missed = test::missed_labels(labels, *lines);
    state.counters["labels"] = static_cast<double>(labels.size() - missed.size());
    if (state.thread_index() == 0 && std::getenv("KORIVANE_BENCH_MISSED")) {
        for (auto const& label : missed)
            fmt::print(stderr, "  missed: {} ({}) at {}\n", label.text, label.kind, label.box);
    }
}

void register_frame(char const* name, LabelledFrame const& (*frame)())
{
    for (auto const& [scheme, scheme_name] : { std::pair { OcrReadScheme::layout_then_lines, "lines" },
                                               std::pair { OcrReadScheme::page_bands, "bands" } }) {
        benchmark::RegisterBenchmark(fmt::format("{}/{}", name, scheme_name).c_str(),
                                     [scheme, frame](benchmark::State& state) {
                                         read(state, scheme, frame().picture, frame().labels);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
}

void register_crop()
{
    for (auto const& [scheme, scheme_name] : { std::pair { OcrReadScheme::automatic, "automatic" },
                                               std::pair { OcrReadScheme::layout_then_lines, "lines" },
                                               std::pair { OcrReadScheme::page_bands, "bands" } }) {
        benchmark::RegisterBenchmark(
            fmt::format("crop_x2/{}", scheme_name).c_str(),
            [scheme](benchmark::State& state) { read(state, scheme, enlarged_crop(), {}); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    register_frame("widget_factory", widget_factory);
    register_frame("desktop", desktop);
    register_crop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
