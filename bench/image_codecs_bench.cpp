// The picture work done on full-HD captures: encoding (JPEG for the model and the stored sessions, PNG
// for text recognition), decoding, greying and cropping, on a real desktop capture. Run by hand:
//     build/bench/bench_image_codecs
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop_fixture.h"
#include "gfx/crop.h"
#include "gfx/grey.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx/rgba_frame.h"

namespace {

using namespace korivane;

// Loaded by whichever benchmark calls it first and kept until exit, so all of them work on the
// same pixels and later calls only hand back the reference.
RgbaFrame const& frame()
{
    static RgbaFrame const desktop = bench::load_desktop_fixture().value();
    return desktop;
}

void encode_jpeg(benchmark::State& state)
{
    // The quality comes from the `Arg` values at the registration, 75 and 88; a new one must fit
    // in eight bits.
    auto const quality = static_cast<std::uint8_t>(state.range(0));
    // Lives outside the loop so that the last iteration's size can be reported after it. The input
    // never changes, so that one size stands for the run.
    std::size_t size = 0;
    for (auto _ : state) {
        auto jpeg = encode_jpeg_rgb(frame(), quality);
        if (!jpeg) {
            state.SkipWithError(jpeg.error().render().c_str());
            break;
        }
        size = jpeg->size();
        benchmark::DoNotOptimize(jpeg->data());
    }
    // A counter without flags is printed as it stands, neither divided by time nor by iterations:
    // this is the size of one picture.
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(encode_jpeg)->Arg(75)->Arg(88)->Unit(benchmark::kMillisecond);

void decode_jpeg_back(benchmark::State& state)
{
    // The input is encoded once before timing, at the higher of the two qualities measured above,
    // so the loop holds decoding alone.
    auto const jpeg = encode_jpeg_rgb(frame(), 88).value();
    for (auto _ : state) {
        auto decoded = decode_jpeg(jpeg);
        if (!decoded) {
            state.SkipWithError(decoded.error().render().c_str());
            break;
        }
        // Passing the pointer on makes the result count as used, so the compiler can't drop the
        // work as dead.
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
}
BENCHMARK(decode_jpeg_back)->Unit(benchmark::kMillisecond);

void encode_png(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = encode_png_rgb(frame());
        if (!png) {
            state.SkipWithError(png.error().render().c_str());
            break;
        }
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(encode_png)->Unit(benchmark::kMillisecond);

void decode_png_back(benchmark::State& state)
{
    auto const png = encode_png_rgb(frame()).value();
    for (auto _ : state) {
        auto decoded = decode_png(png);
        if (!decoded) {
            state.SkipWithError(decoded.error().render().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
}
BENCHMARK(decode_png_back)->Unit(benchmark::kMillisecond);

void grey(benchmark::State& state)
{
    for (auto _ : state) {
        auto levels = to_grey(frame());
        benchmark::DoNotOptimize(levels.pixels.data());
    }
    // One item is one pixel, 1920 × 1080 = 2,073,600 per iteration, so the report shows pixels per
    // second. The product starts from the 64-bit iteration count; in 32 bits it would wrap after
    // about 2,070 iterations.
    state.SetItemsProcessed(state.iterations() * frame().width * frame().height);
}
BENCHMARK(grey)->Unit(benchmark::kMillisecond);

void crop_quarter(benchmark::State& state)
{
    for (auto _ : state) {
        // Half the width and half the height, centred: (1920 − 960) / 2 = 480 and (1080 − 540) / 2
        // = 270. That is a quarter of the pixels, and each row starts and ends inside a source
        // row.
        auto cropped = crop(frame(), 480, 270, 960, 540);
        benchmark::DoNotOptimize(cropped.pixels.data());
    }
}
BENCHMARK(crop_quarter)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
