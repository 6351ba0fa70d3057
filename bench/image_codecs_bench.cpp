// The picture work done on every full-HD capture: encoding for the model (JPEG and PNG), decoding
// pictures that come back, greying and cropping. Run by hand:
//     build/bench/bench_image_codecs
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "gfx/crop.h"
#include "gfx/grey.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "gfx/rgba_frame.h"

namespace {

using namespace korivane;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;

// Something like a desktop: flat panels and title bars, rows of small text-like marks, and a photo
// made of smooth ramps and noise. Compression ratios, and so the codecs' speed, depend on this mix.
RgbaFrame desktop_like_frame()
{
    RgbaFrame frame = RgbaFrame::filled(WIDTH, HEIGHT, { 236, 238, 241, 255 });
    std::uint32_t seed = 12345;
    auto const random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            bool const title_bar = y % 360 < 32;
            bool const text_row = y % 24 < 12 && x % 9 < 6 && (x / 9 + y / 24) % 7 != 0;
            bool const photo = x > 1100 && x < 1800 && y > 400 && y < 950;
            if (photo)
                frame.set(x, y,
                          { std::uint8_t(x / 4 + random() % 16), std::uint8_t(y / 5 + random() % 16),
                            std::uint8_t((x + y) / 11), 255 });
            else if (title_bar)
                frame.set(x, y, { 32, 84, std::uint8_t(160 + x % 40), 255 });
            else if (text_row && (random() & 3) != 0)
                frame.set(x, y, { 30, 30, 30, 255 });
        }
    }
    return frame;
}

RgbaFrame const& frame()
{
    static RgbaFrame const desktop = desktop_like_frame();
    return desktop;
}

void encode_jpeg(benchmark::State& state)
{
    auto const quality = static_cast<std::uint8_t>(state.range(0));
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
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(encode_jpeg)->Arg(75)->Arg(88)->Unit(benchmark::kMillisecond);

void decode_jpeg_back(benchmark::State& state)
{
    auto const jpeg = encode_jpeg_rgb(frame(), 88).value();
    for (auto _ : state) {
        auto decoded = decode_jpeg(jpeg);
        if (!decoded) {
            state.SkipWithError(decoded.error().render().c_str());
            break;
        }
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
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(grey)->Unit(benchmark::kMillisecond);

void crop_quarter(benchmark::State& state)
{
    for (auto _ : state) {
        auto cropped = crop(frame(), 480, 270, 960, 540);
        benchmark::DoNotOptimize(cropped.pixels.data());
    }
}
BENCHMARK(crop_quarter)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
