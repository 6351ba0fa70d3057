#include "gfx/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korivane {

std::uint32_t row_band_count(RowSplit const& split)
{
    if (split.row_count == 0)
        return 0;
    // hardware_concurrency() may answer 0 when it cannot tell; one thread is then the safe guess.
    std::uint64_t const hardware = std::max(1U, std::thread::hardware_concurrency());
    std::uint64_t const cap =
        split.max_threads == 0 ? hardware : std::min<std::uint64_t>(split.max_threads, hardware);
    // Saturates rather than wraps for absurd estimates.
    std::uint64_t const total_work = split.work_per_row > UINT64_MAX / split.row_count
                                         ? UINT64_MAX
                                         : std::uint64_t { split.row_count } * split.work_per_row;
    std::uint64_t const least_per_band = std::max(split.min_work_per_band, split.repeated_work_per_band);
    std::uint64_t const by_work = least_per_band == 0 ? cap : total_work / least_per_band;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::min({ by_work, cap, std::uint64_t { split.row_count } }), 1, cap));
}

RowBand row_band(std::uint32_t row_count, std::uint32_t band_count, std::uint32_t index)
{
    auto const edge = [&](std::uint64_t i) {
        return static_cast<std::uint32_t>(std::uint64_t { row_count } * i / band_count);
    };
    return { edge(index), edge(std::uint64_t { index } + 1) };
}

void for_each_row_band(RowSplit const& split, std::function<void(RowBand)> const& run_band)
{
    std::uint32_t const band_count = row_band_count(split);
    if (band_count == 0)
        return;
    if (band_count == 1) {
        run_band({ 0, split.row_count });
        return;
    }

    std::vector<std::exception_ptr> failures(band_count); // one slot a band, each written by one thread
    auto const run_caught = [&](std::uint32_t index) {
        try {
            run_band(row_band(split.row_count, band_count, index));
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(band_count - 1);
        for (std::uint32_t index = 1; index < band_count; ++index) {
            try {
                workers.emplace_back(run_caught, index);
            } catch (std::system_error const&) {
                // The system refused another thread: this band runs here instead, after the first.
                workers.emplace_back();
            }
        }
        run_caught(0);
        for (std::uint32_t index = 1; index < band_count; ++index) {
            if (!workers[index - 1].joinable())
                run_caught(index);
        }
    } // the workers join here
    for (auto const& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace korivane
