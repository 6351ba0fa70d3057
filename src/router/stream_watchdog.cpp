#include "router/stream_watchdog.h"

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::streaming" };

} // namespace

Error stream_stalled_error()
{
    return Error::of_kind<StreamStalled>(std::string(StreamStalled::DISPLAY));
}

Error stream_runaway_error()
{
    return Error::of_kind<StreamRunaway>(std::string(StreamRunaway::DISPLAY));
}

namespace detail {

Error stalled(std::string_view label)
{
    // The window, not the measured silence, is what the line reports.
    LOG.warn("[stream] {}: the answer has not grown for {} ms -- stalled", label,
             std::chrono::duration_cast<std::chrono::milliseconds>(STREAM_STALL_WINDOW).count());
    return stream_stalled_error();
}

Result<std::optional<Deadline>> watchdog_deadline(std::string_view label, std::uint64_t len_so_far,
                                                  std::optional<SteadyTime> last_growth, Clock const& clock)
{
    // Before any wait: the event that carried the answer past the limit has been handled already.
    if (len_so_far > STREAM_RUNAWAY_LIMIT) {
        LOG.warn("[stream] {}: the answer passed {} chars ({} so far) -- a runaway", label,
                 STREAM_RUNAWAY_LIMIT, len_so_far);
        return std::unexpected(stream_runaway_error());
    }
    // Reasoning and metadata may run for minutes before the answer starts: no limit until then.
    if (!last_growth)
        return std::optional<Deadline>();
    auto const remaining = *last_growth + STREAM_STALL_WINDOW - clock.steady_now();
    if (remaining <= std::chrono::steady_clock::duration::zero())
        return std::unexpected(stalled(label));
    return std::optional<Deadline>(Deadline(clock, remaining));
}

} // namespace detail

} // namespace korivane
