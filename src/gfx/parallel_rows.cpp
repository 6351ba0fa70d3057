#include "gfx/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include <pthread.h>

namespace korivane {
namespace {

// A thread for one band, joined when it goes away. Bands keep their buffers on the heap, so a small
// stack does. The size matters for speed: glibc keeps up to 40 MiB of finished threads' stacks for
// reuse, which is only five of the default 8 MiB stacks, so with more bands than that every call
// mapped and unmapped fresh stacks (about a millisecond per call on a virtual machine).
class BandThread {
public:
    BandThread() = default;
    BandThread(BandThread const&) = delete;
    BandThread& operator=(BandThread const&) = delete;
    ~BandThread()
    {
        if (m_started)
            ::pthread_join(m_thread, nullptr);
    }

    // Starts `work` on a new thread; false when the system refuses one.
    bool start(std::function<void()> work)
    {
        constexpr std::size_t STACK_BYTES = std::size_t { 256 } << 10;
        m_work = std::move(work);
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0)
            return false;
        ::pthread_attr_setstacksize(&attributes, STACK_BYTES);
        m_started = ::pthread_create(&m_thread, &attributes, &BandThread::run, this) == 0;
        ::pthread_attr_destroy(&attributes);
        return m_started;
    }

private:
    // The work catches its own exceptions; one that escaped would end the program, as with std::thread.
    static void* run(void* self) noexcept
    {
        static_cast<BandThread*>(self)->m_work();
        return nullptr;
    }

    std::function<void()> m_work;
    pthread_t m_thread {};
    bool m_started = false;
};

} // namespace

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
        // Built in place and never moved: each running thread holds its BandThread's address.
        std::vector<BandThread> workers(band_count - 1);
        std::vector<std::uint32_t> refused; // bands the system gave no thread; they run here
        for (std::uint32_t index = 1; index < band_count; ++index) {
            if (!workers[index - 1].start([&run_caught, index] { run_caught(index); }))
                refused.push_back(index);
        }
        run_caught(0);
        for (std::uint32_t index : refused)
            run_caught(index);
    } // the workers join here
    for (auto const& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace korivane
