#pragma once

#include <cstdint>
#include <functional>

namespace korivane {

// A run of consecutive rows: [first, end).
struct RowBand {
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    bool operator==(RowBand const&) const = default;
};

// How to cut a picture's rows into bands that run at once. Work is counted in whatever unit the
// caller likes. Starting a thread costs tens of microseconds, more on a virtual machine, so a band
// must carry at least `min_work_per_band` before a second thread is worth it. A band may also
// have to redo some work its neighbour does too (a filter reads source rows on both sides of its
// output rows); a band must carry at least as much work of its own as that, or the extra threads
// would mostly repeat each other.
struct RowSplit {
    std::uint32_t row_count = 0;
    std::uint64_t work_per_row = 0;
    std::uint64_t min_work_per_band = 0;
    std::uint64_t repeated_work_per_band = 0;
    // 0: as many as the machine has hardware threads; never more than that in any case.
    unsigned max_threads = 0;
};

// The number of bands `split` calls for: 0 for no rows, else between 1 and the thread cap.
std::uint32_t row_band_count(RowSplit const& split);

// Band `index` of `band_count` near-equal bands covering [0, row_count) in order.
RowBand row_band(std::uint32_t row_count, std::uint32_t band_count, std::uint32_t index);

// Calls `run_band` once for each band of `split`. Bands after the first run on short-lived
// threads of their own and the calling thread runs the first, so a small job never leaves the
// calling thread. This deliberately does not borrow the shared blocking pool: callers may already
// be running on one of its workers and would then wait on themselves. Returns once every band is
// done; an exception thrown by a band is rethrown here after all threads have joined.
void for_each_row_band(RowSplit const& split, std::function<void(RowBand)> const& run_band);

} // namespace korivane
