// Text recognition on two real 1920×1080 captures, each with 55 labels read by eye (the GTK widget
// factory, and a desktop with a terminal listing beside it), on a 300×100 crop enlarged ×2 as the
// read_text look tool reads it, and on the window that the region tier cuts around a button's box,
// enlarged ×3 as that tier reads it. Each picture is read with the scheme in use (for full frames:
// layout on at most two bands, then every line read on its own on all workers; a picture of one
// band is read whole by the engine its recogniser was started on) and with the ones it was compared
// with (every line on its own, and layout and reading together on bands, one worker per band), in
// the same run. One engine serves the whole run, as in the program, and every worker's engines are
// started before timing by a whole-frame read, which in a locate comes before a region read.
// Besides the time, each picture reports how many of its labels were found. Goals: the widget
// factory under 400 ms with at least 52 of 55 labels, the crops under 60 ms with both labels.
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

RgbaFrame const& dialog()
{
    static RgbaFrame const picture =
        load_png(std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "ocr" / "dialog_1920x1080.png");
    return picture;
}

// The two toggle-button rows of a dialog capture, a small crop enlarged ×2.
LabelledFrame const& enlarged_crop()
{
    static LabelledFrame const frame {
        resize(crop(dialog(), 380, 50, 300, 100), 600, 200, ResampleFilter::lanczos3),
        { { "togglebutton", "label", { 84, 42, 165, 28 } },
          { "togglebutton", "grey", { 86, 131, 162, 27 } } },
    };
    return frame;
}

// What the region tier reads for a model box on the first toggle button (392, 60, 144 × 32): the
// window of 344 × 162 around it from the frame's top edge, enlarged ×3.
LabelledFrame const& region_crop()
{
    static LabelledFrame const frame {
        resize(crop(dialog(), 292, 0, 344, 162), 1032, 486, ResampleFilter::lanczos3),
        { { "togglebutton", "label", { 390, 213, 247, 42 } },
          { "togglebutton", "grey", { 392, 346, 244, 41 } } },
    };
    return frame;
}

// The program keeps one engine for its life; so does the benchmark. Its first read, a whole frame
// read line by line, starts an engine on every worker.
TesseractOcrEngine& shared_engine()
{
    static TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    static bool const warm = [] {
        engine.set_scheme(OcrReadScheme::layout_then_lines);
        return engine.recognize(widget_factory().picture, "en-US").has_value();
    }();
    if (!warm) {
        fmt::print(stderr, "the engine could not read the widget factory\n");
        std::exit(1);
    }
    return engine;
}

// Reads the picture once per iteration and reports the processor time, the engines started, the
// words and the labels found by the last read.
void timed_reads(benchmark::State& state, TesseractOcrEngine& engine, RgbaFrame const& picture,
                 std::vector<test::OcrLabel> const& labels)
{
    Result<std::vector<OcrLine>> lines = std::vector<OcrLine> {};
    std::clock_t const cpu_start = std::clock();
    for (auto _ : state) {
        lines = engine.recognize(picture, "en-US");
        benchmark::DoNotOptimize(lines);
    }
    if (!lines) {
        state.SkipWithError(lines.error().render().c_str());
        return;
    }
    // The processor time of every thread per read: what a read costs whatever else the machine runs.
    state.counters["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
                               static_cast<double>(state.iterations());
    std::size_t words = 0;
    for (auto const& line : *lines)
        words += line.words.size();
    state.counters["words"] = static_cast<double>(words);
    // Each engine holds about 12 MB for the program's life.
    state.counters["engines"] = static_cast<double>(engine.engines_started());
    if (labels.empty())
        return;
    auto const missed = test::missed_labels(labels, *lines);
    state.counters["labels"] = static_cast<double>(labels.size() - missed.size());
    if (state.thread_index() == 0 && std::getenv("KORIVANE_BENCH_MISSED")) {
        for (auto const& label : missed)
            fmt::print(stderr, "  missed: {} ({}) at {}\n", label.text, label.kind, label.box);
    }
}

void read(benchmark::State& state, OcrReadScheme scheme, RgbaFrame const& picture,
          std::vector<test::OcrLabel> const& labels)
{
    auto& engine = shared_engine();
    engine.set_scheme(scheme);
    // A locate finds its recogniser started: the first read of each scheme is not timed.
    if (auto first = engine.recognize(picture, "en-US"); !first) {
        state.SkipWithError(first.error().render().c_str());
        return;
    }
    timed_reads(state, engine, picture, labels);
}

// The first reads of a program that has read nothing yet: the recogniser is started, as every read
// starts it before reading, and nothing else.
void read_after_start(benchmark::State& state, RgbaFrame const& picture,
                      std::vector<test::OcrLabel> const& labels)
{
    TesseractOcrEngine engine(TESSDATA, "en_US.UTF-8");
    if (auto started = engine.default_recognizer(); !started) {
        state.SkipWithError(started.error().render().c_str());
        return;
    }
    timed_reads(state, engine, picture, labels);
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

void register_crop(char const* name, LabelledFrame const& (*frame)())
{
    for (auto const& [scheme, scheme_name] : { std::pair { OcrReadScheme::automatic, "automatic" },
                                               std::pair { OcrReadScheme::layout_then_lines, "lines" },
                                               std::pair { OcrReadScheme::page_bands, "bands" } }) {
        benchmark::RegisterBenchmark(fmt::format("{}/{}", name, scheme_name).c_str(),
                                     [scheme, frame](benchmark::State& state) {
                                         read(state, scheme, frame().picture, frame().labels);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    }
}

void register_first_reads()
{
    benchmark::RegisterBenchmark("crop_x2/first_reads",
                                 [](benchmark::State& state) {
                                     read_after_start(state, enlarged_crop().picture, enlarged_crop().labels);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(8)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char** argv)
{
    register_frame("widget_factory", widget_factory);
    register_frame("desktop", desktop);
    register_crop("crop_x2", enlarged_crop);
    register_crop("region_x3", region_crop);
    register_first_reads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
