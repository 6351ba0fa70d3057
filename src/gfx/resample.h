#pragma once

#include <cstdint>

#include "gfx/grey_frame.h"
#include "gfx/rgba_frame.h"

namespace korivane {

enum class ResampleFilter {
    // sinc(x)·sinc(x/3) for |x| < 3: sharp, with slight ringing at hard edges.
    lanczos3,
    // 1 − |x| for |x| < 1: bilinear.
    triangle,
    // The source pixel whose area holds the output pixel's centre; a centre exactly on the edge
    // between two takes the one after the edge.
    nearest,
};

// Resizes to exactly `width` × `height`; keeping the aspect ratio is the caller's business.
//
// The filter runs along the rows, then down the columns. When an axis shrinks, the kernel is stretched by
// the shrink factor so that every source pixel contributes (no aliasing); when it grows, the kernel
// keeps its own width. Each output pixel's weights sum to one over the source pixels inside the
// picture, and every channel, alpha included, is filtered on its own (frames are not premultiplied).
// Levels are rounded to the nearest and clamped to 0..255, after the horizontal pass as well as at
// the end (as Pillow does, which the tests compare against).
//
// Edge cases, none of which fails:
// - the same size in and out gives a copy;
// - a zero `width` or `height` gives the empty 0 × 0 frame;
// - an empty source (no width, no height, or fewer pixel bytes than its size needs) gives a
//   `width` × `height` frame of zero bytes (transparent black for RGBA, black for grey).
//
// Large frames have their rows split across short-lived threads, at most `max_threads` of them
// (0: as many as the machine has); the bytes produced never depend on the thread count. Safe to
// call from any thread, including a worker of a shared pool.
RgbaFrame resize(RgbaFrame const& frame, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                 unsigned max_threads = 0);
GreyFrame resize(GreyFrame const& frame, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                 unsigned max_threads = 0);

} // namespace korivane
