/*
 * Checks how a job over rows is cut into bands and run on threads. The tests go from the band
 * count, through the row range of each band, to for_each_row_band, whose number of calls is
 * compared with what row_band_count gives for the same split. Expected counts depend on the
 * machine, so hardware_threads() feeds into them. Callbacks that can run at the same time record
 * their band in a shared vector under a mutex, and the test reads that vector only after
 * for_each_row_band has returned or thrown.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/parallel_rows.h"

namespace korivane {
namespace {

unsigned hardware_threads()
{
    // hardware_concurrency() may return 0 when the count cannot be determined. Raising that to 1
    // keeps expectations such as min(2, hardware) from becoming zero bands.
    return std::max(1U, std::thread::hardware_concurrency());
}

TEST(RowBandCount, BandsCarryEnoughWorkAndNeverOutnumberThreadsOrRows)
{
    struct Case {
        RowSplit split;
        std::uint32_t expected;
    };
    unsigned const hardware = hardware_threads();
    // Two limits meet here: the work available and the threads or rows to carry it. 100 rows of 20
    // units make 2000, which is two bands of 1000. In the case with repeated work, a minimum of
    // 100 units alone would allow a band for each of the 10 rows, so the limit of three comes from
    // the 3000 repeated units: 10000 / 3000 = 3.
    for (auto const& c : std::vector<Case> {
             { { .row_count = 0, .work_per_row = 1000, .min_work_per_band = 1, .max_threads = 0 }, 0 },
             // 8 rows of 8 units: far below one band's worth.
             { { .row_count = 8, .work_per_row = 8, .min_work_per_band = 1000, .max_threads = 0 }, 1 },
             // Exactly two bands' worth, but only where the machine has two threads.
             { { .row_count = 100, .work_per_row = 20, .min_work_per_band = 1000, .max_threads = 0 },
               std::min(2U, hardware) },
             // More bands than rows are never made.
             { { .row_count = 3, .work_per_row = 1'000'000, .min_work_per_band = 1, .max_threads = 0 },
               std::min(3U, hardware) },
             { { .row_count = 10'000, .work_per_row = 1'000'000, .min_work_per_band = 1, .max_threads = 0 },
               hardware },
             { { .row_count = 10'000, .work_per_row = 1'000'000, .min_work_per_band = 1, .max_threads = 1 },
               1 },
             // Asking for more threads than the machine has gets the machine's.
             { { .row_count = 10'000,
                 .work_per_row = 1'000'000,
                 .min_work_per_band = 1,
                 .max_threads = 100'000 },
               hardware },
             // Each band would repeat 3000 units of its neighbour's: 10 × 1000 units carry three
             // bands at most.
             { { .row_count = 10,
                 .work_per_row = 1000,
                 .min_work_per_band = 100,
                 .repeated_work_per_band = 3000,
                 .max_threads = 0 },
               std::min(3U, hardware) },
             // A total too large for 64 bits saturates instead of wrapping round to a small one.
             { { .row_count = 16384,
                 .work_per_row = UINT64_MAX / 2,
                 .min_work_per_band = 1,
                 .max_threads = 0 },
               hardware },
         })
        EXPECT_EQ(row_band_count(c.split), c.expected)
            << c.split.row_count << " rows of " << c.split.work_per_row << ", at least "
            << c.split.min_work_per_band << " a band, " << c.split.repeated_work_per_band << " repeated, "
            << c.split.max_threads << " threads at most";
}

TEST(RowBand, BandsCoverEveryRowOnceInOrderWithNearEqualSizes)
{
    // 1081 is 23 × 47, so no band count from 2 to 13 divides it and the remainder has to be
    // spread; 768 and 16384 divide evenly for several counts.
    for (std::uint32_t const rows : { 1U, 7U, 768U, 1081U, 16384U }) {
        // Bands never outnumber rows here, so rows / bands is at least 1 and the lower bound below
        // also rules out empty bands.
        for (std::uint32_t bands = 1; bands <= std::min(rows, 13U); ++bands) {
            std::uint32_t next = 0;
            for (std::uint32_t i = 0; i < bands; ++i) {
                auto const band = row_band(rows, bands, i);
                // Starting each band where the last one ended excludes both gaps and overlaps.
                ASSERT_EQ(band.first, next) << rows << " rows in " << bands << " bands, band " << i;
                ASSERT_GE(band.end - band.first, rows / bands)
                    << rows << " rows in " << bands << " bands, band " << i;
                // With 7 rows in 3 bands, 7 / 3 is 2, so each band must hold 2 or 3 rows.
                ASSERT_LE(band.end - band.first, rows / bands + 1)
                    << rows << " rows in " << bands << " bands, band " << i;
                next = band.end;
            }
            EXPECT_EQ(next, rows) << rows << " rows in " << bands << " bands";
        }
    }
}

TEST(ForEachRowBand, SmallJobRunsOnTheCallingThreadAlone)
{
    std::vector<std::pair<RowBand, std::thread::id>> calls;
    // 8 × 32 is 256 units against a minimum of 262144, so the job stays in one band on any
    // machine. That is why the callback can append without a lock.
    for_each_row_band({ .row_count = 8, .work_per_row = 32, .min_work_per_band = 1 << 18, .max_threads = 0 },
                      [&](RowBand band) { calls.emplace_back(band, std::this_thread::get_id()); });
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].first, (RowBand { 0, 8 }));
    EXPECT_EQ(calls[0].second, std::this_thread::get_id());
}

TEST(ForEachRowBand, LargeJobRunsEachBandOnceOnSeparateThreads)
{
    RowSplit const split {
        .row_count = 1000, .work_per_row = 1 << 20, .min_work_per_band = 1, .max_threads = 0
    };
    std::mutex mutex;
    std::vector<std::pair<RowBand, std::thread::id>> calls;
    for_each_row_band(split, [&](RowBand band) {
        // Bands may call back at the same time, and appending to a vector from several threads
        // needs a lock.
        std::scoped_lock lock(mutex);
        calls.emplace_back(band, std::this_thread::get_id());
    });

    ASSERT_EQ(calls.size(), row_band_count(split));
    // Calls arrive in whatever order the threads get there. Sorting by first row restores band
    // order, which both the coverage check and the use of threads.front() as the first band's
    // thread rely on.
    std::sort(calls.begin(), calls.end(),
              [](auto const& a, auto const& b) { return a.first.first < b.first.first; });
    std::vector<std::thread::id> threads;
    std::uint32_t next = 0;
    for (auto const& [band, thread] : calls) {
        EXPECT_EQ(band.first, next);
        next = band.end;
        threads.push_back(thread);
    }
    EXPECT_EQ(next, 1000U);
    // The calling thread takes the first band; every other band has a thread of its own.
    EXPECT_EQ(threads.front(), std::this_thread::get_id());
    // Sorting places equal ids side by side, so std::unique returns the end only if no thread ran
    // two bands. It must come after the check of threads.front(), because it loses the band order.
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
}

// A band that throws, on the calling thread or on a worker, reaches the caller as that exception,
// and the other band still runs to its end.
TEST(ForEachRowBand, FailureInEitherBandReachesTheCallerWhileTheOtherFinishes)
{
    // One hardware thread would give a single band of all 64 rows, and no band would start at row
    // 32.
    if (hardware_threads() < 2)
        GTEST_SKIP() << "needs two hardware threads to have a band on another thread";
    RowSplit const split {
        .row_count = 64, .work_per_row = 1 << 20, .min_work_per_band = 1, .max_threads = 2
    };
    for (std::uint32_t const failing_first_row : { 0U, 32U }) {
        std::mutex mutex;
        std::vector<RowBand> finished;
        auto const run = [&] {
            for_each_row_band(split, [&](RowBand band) {
                // Throwing before the band is recorded keeps a failed band out of the finished
                // list.
                if (band.first == failing_first_row)
                    throw std::runtime_error("band failed");
                std::scoped_lock lock(mutex);
                finished.push_back(band);
            });
        };
        EXPECT_THROW(run(), std::runtime_error) << "failing band at row " << failing_first_row;
        std::uint32_t const other = failing_first_row == 0 ? 32 : 0;
        // Comparing the whole list shows that the surviving band ran exactly once and the failing
        // one left no entry. If row 0 fails, only { 32, 64 } may remain.
        EXPECT_EQ(finished, (std::vector<RowBand> { { other, other + 32 } }))
            << "failing band at row " << failing_first_row;
    }
}

} // namespace
} // namespace korivane
