#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/clock.h"
#include "util/result.h"
#include "util/stream.h"

namespace korivane {

// Longest time a streamed answer may go without growing, once it has grown at all.
inline constexpr std::chrono::seconds STREAM_STALL_WINDOW { 20 };
// Largest accepted answer, in bytes of UTF-8 text; one byte more is a runaway.
inline constexpr std::uint64_t STREAM_RUNAWAY_LIMIT = 16000;

// The two ways the watchdog ends an answer. The router resends once after either, so they are
// error kinds (tested with Error::is<>) rather than texts; their texts are the codes the panel
// receives when the resend fails too.
struct StreamStalled {
    static constexpr std::string_view DISPLAY = "stream_stalled";
    static constexpr std::string_view DEBUG = "StreamStalled";
};
struct StreamRunaway {
    static constexpr std::string_view DISPLAY = "stream_runaway";
    static constexpr std::string_view DEBUG = "StreamRunaway";
};

Error stream_stalled_error();
Error stream_runaway_error();

// What a streaming client keeps per model call to tell the watchdog when its answer last grew.
// Reset at the start of every model call; observe() before every wait with the current byte
// length of the answer text.
struct GrowthClock {
    std::uint64_t last_len = 0;
    std::optional<SteadyTime> last_growth;

    void reset() { *this = GrowthClock {}; }
    void observe(std::uint64_t len, Clock const& clock)
    {
        if (len > last_len) {
            last_len = len;
            last_growth = clock.steady_now();
        }
    }
};

namespace detail {
// The checks made before a wait. A runaway, or a stall window that has already run out, fails at
// once (and is logged); otherwise the wait's deadline, none while the answer has not grown.
Result<std::optional<Deadline>> watchdog_deadline(std::string_view label, std::uint64_t len_so_far,
                                                  std::optional<SteadyTime> last_growth, Clock const& clock);
// Logs the stall and makes its error.
Error stalled(std::string_view label);
} // namespace detail

// Waits for the stream's next item under the watchdog: the item (none at the end of the stream)
// or the stream's own error, unchanged; StreamRunaway when the answer is already longer than
// STREAM_RUNAWAY_LIMIT (checked before any wait); StreamStalled when STREAM_STALL_WINDOW has
// passed since `last_growth`. An item that is ready when the window closes still wins. Without a
// `last_growth` the wait has no limit of its own. `clock` is the clock of the stream's deadlines.
template<typename Item>
Result<std::optional<Item>>
next_event_with_watchdog(Stream<Item>& stream, std::string_view label, std::uint64_t len_so_far,
                         std::optional<SteadyTime> last_growth, Clock const& clock)
{
    std::optional<Deadline> const deadline =
        TRY(detail::watchdog_deadline(label, len_so_far, last_growth, clock));
    StreamStep<Item> step = TRY(stream.next(deadline));
    if (auto* item = std::get_if<Item>(&step))
        return std::optional<Item>(std::move(*item));
    if (std::holds_alternative<StreamEnd>(step))
        return std::optional<Item>();
    return std::unexpected(detail::stalled(label));
}

} // namespace korivane
