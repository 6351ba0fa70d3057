#include "gfx/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

#include "gfx/parallel_rows.h"

namespace korivane {
namespace {

// Below about this many multiply-adds (some 0.15 ms on one core) a band does not pay for the
// thread that would run it.
constexpr std::uint64_t MIN_FILTER_WORK_PER_BAND = std::uint64_t { 1 } << 20;
// Nearest copies bytes only; a band needs this many output pixels before it is worth a thread.
constexpr std::uint64_t MIN_NEAREST_PIXELS_PER_BAND = std::uint64_t { 1 } << 17;

// Lanczos3, sinc(x)·sinc(x/3), at `count` points x0, x0 + step, … With θ = πx/3 it equals
// 3·sin(πx)·sin θ / (πx)², and sin(πx) = sin 3θ = sin θ · (3 − 4 sin²θ), so one sine a point would
// do; as θ advances by a fixed angle from point to point, a rotation gives each next sine and
// cosine from the last. One sine and cosine per output pixel instead of two sines per tap: the
// sines were most of the time spent planning a resize, which runs before any thread can start.
void lanczos3_samples(double x0, double step, std::size_t count, double* out)
{
    constexpr double PI = std::numbers::pi;
    double const turn = PI * step / 3.0;
    double const turn_sin = std::sin(turn);
    double const turn_cos = std::cos(turn);
    double sin_theta = std::sin(PI * x0 / 3.0);
    double cos_theta = std::cos(PI * x0 / 3.0);
    for (std::size_t i = 0; i < count; ++i) {
        double const x = x0 + static_cast<double>(i) * step;
        if (x <= -3.0 || x >= 3.0) {
            out[i] = 0.0;
        } else if (std::fabs(x) < 1e-6) {
            // The kernel is 1 − O(x²) here, while the formula would divide rounding noise by x².
            out[i] = 1.0;
        } else {
            double const sin2 = sin_theta * sin_theta;
            out[i] = 3.0 * sin2 * (3.0 - 4.0 * sin2) / (PI * PI * x * x);
        }
        double const next_sin = sin_theta * turn_cos + cos_theta * turn_sin;
        cos_theta = cos_theta * turn_cos - sin_theta * turn_sin;
        sin_theta = next_sin;
    }
}

void triangle_samples(double x0, double step, std::size_t count, double* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        double const x = std::fabs(x0 + static_cast<double>(i) * step);
        out[i] = x < 1.0 ? 1.0 - x : 0.0;
    }
}

struct Kernel {
    void (*samples)(double x0, double step, std::size_t count, double* out);
    double support;
};

Kernel kernel_of(ResampleFilter filter)
{
    return filter == ResampleFilter::triangle ? Kernel { triangle_samples, 1.0 }
                                              : Kernel { lanczos3_samples, 3.0 };
}

// For every output position along one axis: where its window of source samples starts and the
// weight of each sample in it. Every window has the same number of taps (shorter ones are padded
// with zero weights and shifted to stay inside the source), so the inner loops have one shape and
// no bounds checks.
struct AxisWeights {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> first;
    std::vector<float> weights; // taps per output position, position by position
};

AxisWeights axis_weights(std::uint32_t in_size, std::uint32_t out_size, Kernel kernel)
{
    AxisWeights axis;
    axis.first.resize(out_size);
    if (in_size == out_size) {
        // An axis that keeps its size is left exactly as it is.
        axis.taps = 1;
        for (std::uint32_t i = 0; i < out_size; ++i)
            axis.first[i] = i;
        axis.weights.assign(out_size, 1.0F);
        return axis;
    }

    double const scale = static_cast<double>(in_size) / out_size;
    // When shrinking, the kernel is stretched over each output pixel's footprint so that every
    // source pixel contributes; that is what keeps a downscale free of aliasing.
    double const stretch = std::max(scale, 1.0);
    double const support = kernel.support * stretch;

    // The window of source samples [low, high) whose centres lie within the support, clipped to the
    // picture. Positions are kept as 64-bit integers so no size up to the frame limits can overflow.
    auto const window = [&](std::uint32_t i) {
        double const centre = (i + 0.5) * scale;
        auto const low = static_cast<std::int64_t>(std::floor(centre - support + 0.5));
        auto const high = static_cast<std::int64_t>(std::floor(centre + support + 0.5));
        return std::pair { std::clamp<std::int64_t>(low, 0, in_size),
                           std::clamp<std::int64_t>(high, 0, in_size) };
    };
    std::int64_t widest = 1;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        auto const [low, high] = window(i);
        widest = std::max(widest, high - low);
    }
    axis.taps = static_cast<std::uint32_t>(widest);
    axis.weights.assign(std::size_t { out_size } * axis.taps, 0.0F);

    std::vector<double> exact(axis.taps);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        double const centre = (i + 0.5) * scale;
        auto const [low, high] = window(i);
        auto const start = std::min<std::int64_t>(low, std::int64_t { in_size } - axis.taps);
        std::fill(exact.begin(), exact.end(), 0.0);
        kernel.samples((static_cast<double>(low) + 0.5 - centre) / stretch, 1.0 / stretch,
                       static_cast<std::size_t>(high - low), &exact[static_cast<std::size_t>(low - start)]);
        double sum = 0.0;
        for (double const w : exact)
            sum += w;
        if (sum == 0.0) {
            // Cannot happen with these kernels (the sample under the centre always weighs more than
            // zero), but a division by zero must not be the way to find out.
            auto const under_centre =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), start, start + axis.taps - 1);
            exact[static_cast<std::size_t>(under_centre - start)] = 1.0;
            sum = 1.0;
        }
        axis.first[i] = static_cast<std::uint32_t>(start);
        float* out = &axis.weights[std::size_t { i } * axis.taps];
        for (std::uint32_t k = 0; k < axis.taps; ++k)
            out[k] = static_cast<float>(exact[k] / sum);
    }
    return axis;
}

// One channel-interleaved picture, the common shape of RgbaFrame and GreyFrame.
template<typename Pixel>
struct Plane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Pixel* pixels = nullptr;
};

// Enough values that the compiler turns the lane loops below into a few whole vector operations
// on any x86-64 (a fixed trip count vectorises even under -O2's cautious cost model), with the sums
// held in registers across the taps.
constexpr std::size_t LANES = 16;

// ---- horizontal pass, in float ----------------------------------------------------------------

// Widens bytes to floats once per source row, so that the taps below only multiply and add.
void widen_row(std::uint8_t const* in, std::size_t count, float* out)
{
    std::size_t j = 0;
    for (; j + LANES <= count; j += LANES) {
        // Bytes may alias anything, floats included; widening into a local block first tells the
        // compiler that the stores cannot change the bytes still to be read.
        float values[LANES];
        for (std::size_t lane = 0; lane < LANES; ++lane)
            values[lane] = static_cast<float>(in[j + lane]);
        std::memcpy(out + j, values, sizeof values);
    }
    for (; j < count; ++j)
        out[j] = static_cast<float>(in[j]);
}

// Rounds half up and clamps. The clamp works on the integer: float min/max would have to honour
// NaN and signed zeros, which keeps the compiler from vectorising them.
std::uint8_t to_level(float value)
{
    // Truncation takes every value below 0.5 to 0 or less alike, and those clamp to 0.
    auto const level = static_cast<std::int32_t>(value + 0.5F);
    return static_cast<std::uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
}

void narrow_row(float const* in, std::size_t count, std::uint8_t* out)
{
    std::size_t j = 0;
    for (; j + LANES <= count; j += LANES) {
        std::uint8_t levels[LANES];
        for (std::size_t lane = 0; lane < LANES; ++lane)
            levels[lane] = to_level(in[j + lane]);
        std::memcpy(out + j, levels, LANES);
    }
    for (; j < count; ++j)
        out[j] = to_level(in[j]);
}

// Adds one tap to a pixel's channel sums.
template<unsigned Channels>
void add_tap(float (&sums)[Channels], float weight, float const* source)
{
    for (unsigned c = 0; c < Channels; ++c)
        sums[c] += weight * source[c];
}

// Output pixels [x0, x1) of one row, from that row's source pixels widened to float starting at
// source pixel `in_first`. Four output pixels are summed side by side: each sum waits on the one
// before it, and four independent chains keep the adder busy where one alone would stall. The sums
// are separate named arrays rather than one indexed block so that the compiler keeps each in a
// register.
template<unsigned Channels>
void filter_row(float const* in, std::uint32_t in_first, AxisWeights const& axis, std::uint32_t x0,
                std::uint32_t x1, float* out)
{
    std::size_t const taps = axis.taps;
    float const* weights = axis.weights.data();
    auto const source_of = [&](std::uint32_t x) {
        return in + std::size_t { axis.first[x] - in_first } * Channels;
    };
    auto const store = [&](std::uint32_t x, float const(&sums)[Channels]) {
        for (unsigned c = 0; c < Channels; ++c)
            out[std::size_t { x - x0 } * Channels + c] = sums[c];
    };

    std::uint32_t x = x0;
    for (; x + 4 <= x1; x += 4) {
        float const* s0 = source_of(x);
        float const* s1 = source_of(x + 1);
        float const* s2 = source_of(x + 2);
        float const* s3 = source_of(x + 3);
        float const* w = weights + x * taps;
        float sums0[Channels] = {};
        float sums1[Channels] = {};
        float sums2[Channels] = {};
        float sums3[Channels] = {};
        for (std::size_t k = 0; k < taps; ++k) {
            add_tap(sums0, w[k], s0 + k * Channels);
            add_tap(sums1, w[taps + k], s1 + k * Channels);
            add_tap(sums2, w[2 * taps + k], s2 + k * Channels);
            add_tap(sums3, w[3 * taps + k], s3 + k * Channels);
        }
        store(x, sums0);
        store(x + 1, sums1);
        store(x + 2, sums2);
        store(x + 3, sums3);
    }
    for (; x < x1; ++x) {
        float const* source = source_of(x);
        float const* w = weights + x * taps;
        float sums[Channels] = {};
        for (std::size_t k = 0; k < taps; ++k)
            add_tap(sums, w[k], source + k * Channels);
        store(x, sums);
    }
}

// ---- vertical pass, in integers ----------------------------------------------------------------

// Bytes times 16-bit weights summed in 32 bits: the compiler vectorises this far better than
// widening every byte to float for every tap. Weights carry 14 fraction bits, which keeps any
// sum of at most 255 · 2^14 · (sum of |weights|) well inside 32 bits.
constexpr int COLUMN_WEIGHT_BITS = 14;

// The vertical weights in fixed point. Rounding each weight alone could leave their sum a unit
// off, which would shift a flat area by a fraction of a level; the largest weight takes up the
// difference so that every sum is exactly one.
std::vector<std::int16_t> fixed_point(AxisWeights const& axis)
{
    std::vector<std::int16_t> fixed(axis.weights.size());
    for (std::size_t position = 0; position < axis.first.size(); ++position) {
        std::size_t const base = position * axis.taps;
        int sum = 0;
        std::size_t largest = base;
        for (std::size_t k = base; k < base + axis.taps; ++k) {
            // Normalised weights stay below 1.3 in magnitude (the largest come at the edge of a tiny
            // picture being enlarged), well inside the ±2 that 14 fraction bits leave; the clamp
            // only guards the type.
            auto const value =
                std::clamp(std::lround(axis.weights[k] * (1 << COLUMN_WEIGHT_BITS)), -32768L, 32767L);
            fixed[k] = static_cast<std::int16_t>(value);
            sum += fixed[k];
            if (axis.weights[k] > axis.weights[largest])
                largest = k;
        }
        fixed[largest] = static_cast<std::int16_t>(fixed[largest] + (1 << COLUMN_WEIGHT_BITS) - sum);
    }
    return fixed;
}

std::uint8_t clamp_level(std::int32_t level)
{
    return static_cast<std::uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
}

// One output row from `taps` rows of the horizontal pass: `count` values, channels alike.
void filter_columns(std::uint8_t const* const* rows, std::uint32_t taps, std::int16_t const* weights,
                    std::size_t count, std::uint8_t* out)
{
    constexpr std::int32_t HALF = 1 << (COLUMN_WEIGHT_BITS - 1);
    std::size_t j = 0;
    for (; j + LANES <= count; j += LANES) {
        std::int32_t sums[LANES];
        for (std::size_t lane = 0; lane < LANES; ++lane)
            sums[lane] = HALF;
        for (std::uint32_t k = 0; k < taps; ++k) {
            std::uint8_t const* row = rows[k] + j;
            std::int16_t const w = weights[k];
            for (std::size_t lane = 0; lane < LANES; ++lane)
                sums[lane] += w * static_cast<std::int16_t>(row[lane]);
        }
        std::uint8_t levels[LANES];
        for (std::size_t lane = 0; lane < LANES; ++lane)
            levels[lane] = clamp_level(sums[lane] >> COLUMN_WEIGHT_BITS);
        std::memcpy(out + j, levels, LANES);
    }
    for (; j < count; ++j) {
        std::int32_t sum = HALF;
        for (std::uint32_t k = 0; k < taps; ++k)
            sum += weights[k] * static_cast<std::int16_t>(rows[k][j]);
        out[j] = clamp_level(sum >> COLUMN_WEIGHT_BITS);
    }
}

// ---- both passes ---------------------------------------------------------------------------------

// The rows of the horizontal pass that the vertical pass still needs wait in a ring of
// (vertical taps) rows. A strong vertical shrink has very many taps, so the output is cut into
// strips of columns narrow enough that the ring stays within this size.
constexpr std::size_t RING_BYTES = std::size_t { 1 } << 19;

template<unsigned Channels>
struct FilterPlan {
    Plane<std::uint8_t const> in;
    Plane<std::uint8_t> out;
    AxisWeights across;
    AxisWeights down;
    std::vector<std::int16_t> down_fixed;
    std::uint32_t strip_width = 0;
};

// Output rows `band`, strip by strip. The horizontal pass runs first and its result is rounded
// and clamped to bytes before the vertical pass, as Pillow does: where Lanczos rings past black or
// white, clamping between the passes changes the result by many levels, and the order with it.
template<unsigned Channels>
void filter_band(FilterPlan<Channels> const& plan, RowBand band)
{
    auto const& [in, out, across, down, down_fixed, strip_width] = plan;
    std::uint32_t const taps = down.taps;
    std::size_t const in_stride = std::size_t { in.width } * Channels;
    std::size_t const out_stride = std::size_t { out.width } * Channels;
    std::size_t const strip_stride = std::size_t { strip_width } * Channels;
    // The horizontal pass would give back every byte unchanged.
    bool const keeps_width = in.width == out.width;

    std::vector<float> source(in_stride);
    std::vector<float> levels(strip_stride);
    std::vector<std::uint8_t> ring(taps * strip_stride);
    std::vector<std::uint8_t const*> rows(taps);
    for (std::uint32_t x0 = 0; x0 < out.width; x0 += strip_width) {
        std::uint32_t const x1 = std::min(out.width, x0 + strip_width);
        std::uint32_t const in_first = across.first[x0];
        std::size_t const in_count = std::size_t { across.first[x1 - 1] + across.taps - in_first } * Channels;
        std::size_t const row_bytes = std::size_t { x1 - x0 } * Channels;
        auto const ring_row = [&](std::uint32_t source_row) { return &ring[source_row % taps * row_bytes]; };

        std::uint32_t next_row = down.first[band.first]; // the first source row not yet in the ring
        for (std::uint32_t y = band.first; y < band.end; ++y) {
            std::uint32_t const first = down.first[y];
            for (std::uint32_t r = std::max(next_row, first); r < first + taps; ++r) {
                std::uint8_t const* source_row =
                    in.pixels + r * in_stride + std::size_t { in_first } * Channels;
                if (keeps_width) {
                    std::memcpy(ring_row(r), source_row, row_bytes);
                    continue;
                }
                widen_row(source_row, in_count, source.data());
                filter_row<Channels>(source.data(), in_first, across, x0, x1, levels.data());
                narrow_row(levels.data(), row_bytes, ring_row(r));
            }
            next_row = std::max(next_row, first + taps);
            for (std::uint32_t k = 0; k < taps; ++k)
                rows[k] = ring_row(first + k);
            filter_columns(rows.data(), taps, &down_fixed[std::size_t { y } * taps], row_bytes,
                           out.pixels + y * out_stride + std::size_t { x0 } * Channels);
        }
    }
}

template<unsigned Channels>
void resize_filtered(Plane<std::uint8_t const> in, Plane<std::uint8_t> out, ResampleFilter filter,
                     unsigned max_threads)
{
    Kernel const kernel = kernel_of(filter);
    FilterPlan<Channels> plan {
        in, out, axis_weights(in.width, out.width, kernel), axis_weights(in.height, out.height, kernel), {}, 0
    };
    plan.down_fixed = fixed_point(plan.down);
    plan.strip_width = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(RING_BYTES / (std::size_t { plan.down.taps } * Channels), 1, out.width));

    // Work in multiply-adds. The horizontal pass makes every source row once, whatever the bands
    // (its share per output row is spread evenly here), and the vertical pass every output row.
    // A band starts with an empty ring, so it repeats the horizontal rows its neighbour also made.
    std::uint64_t const across_row_work =
        std::uint64_t { out.width } * Channels * plan.across.taps + std::uint64_t { in.width } * Channels;
    std::uint64_t const down_row_work = std::uint64_t { out.width } * Channels * plan.down.taps;
    RowSplit const split { .row_count = out.height,
                           .work_per_row =
                               std::uint64_t { in.height } * across_row_work / out.height + down_row_work,
                           .min_work_per_band = MIN_FILTER_WORK_PER_BAND,
                           .repeated_work_per_band = std::uint64_t { plan.down.taps } * across_row_work,
                           .max_threads = max_threads };
    for_each_row_band(split, [&](RowBand band) { filter_band(plan, band); });
}

// The source sample whose area holds the centre of output sample `i`: floor((i + ½) · in / out),
// worked in integers so that a centre exactly on a boundary always picks the sample after it.
std::uint32_t nearest_source(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size)
{
    return static_cast<std::uint32_t>((2 * std::uint64_t { i } + 1) * in_size /
                                      (2 * std::uint64_t { out_size }));
}

template<unsigned Channels>
void resize_nearest(Plane<std::uint8_t const> in, Plane<std::uint8_t> out, unsigned max_threads)
{
    std::vector<std::size_t> source_offsets(out.width);
    for (std::uint32_t x = 0; x < out.width; ++x)
        source_offsets[x] = std::size_t { nearest_source(x, in.width, out.width) } * Channels;
    std::size_t const in_stride = std::size_t { in.width } * Channels;
    std::size_t const out_stride = std::size_t { out.width } * Channels;

    RowSplit const split { .row_count = out.height,
                           .work_per_row = out.width,
                           .min_work_per_band = MIN_NEAREST_PIXELS_PER_BAND,
                           .max_threads = max_threads };
    for_each_row_band(split, [&](RowBand band) {
        for (std::uint32_t y = band.first; y < band.end; ++y) {
            std::uint8_t const* source = in.pixels + nearest_source(y, in.height, out.height) * in_stride;
            std::uint8_t* target = out.pixels + y * out_stride;
            for (std::uint32_t x = 0; x < out.width; ++x)
                std::memcpy(target + std::size_t { x } * Channels, source + source_offsets[x], Channels);
        }
    });
}

// The shared body of both public overloads; `Frame` is RgbaFrame or GreyFrame.
template<unsigned Channels, typename Frame>
Frame resize_frame(Frame const& frame, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   unsigned max_threads)
{
    if (width == 0 || height == 0)
        return {};
    bool const source_usable = frame.width != 0 && frame.height != 0 &&
                               frame.pixels.size() >= std::size_t { frame.width } * frame.height * Channels;
    if (source_usable && frame.width == width && frame.height == height)
        return frame;

    Frame resized { width, height, std::vector<std::uint8_t>(std::size_t { width } * height * Channels) };
    if (!source_usable)
        return resized;
    Plane<std::uint8_t const> const in { frame.width, frame.height, frame.pixels.data() };
    Plane<std::uint8_t> const out { width, height, resized.pixels.data() };
    if (filter == ResampleFilter::nearest)
        resize_nearest<Channels>(in, out, max_threads);
    else
        resize_filtered<Channels>(in, out, filter, max_threads);
    return resized;
}

} // namespace

RgbaFrame resize(RgbaFrame const& frame, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                 unsigned max_threads)
{
    return resize_frame<4>(frame, width, height, filter, max_threads);
}

GreyFrame resize(GreyFrame const& frame, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                 unsigned max_threads)
{
    return resize_frame<1>(frame, width, height, filter, max_threads);
}

} // namespace korivane
