#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "gfx/rgba_frame.h"
#include "router/ai_router.h"
#include "router/stream_sink.h"
#include "session/session_history.h"
#include "util/result.h"

namespace korivane {

// One model request of the guidance flow: the current session's history, the look material for the
// clients that offer look tools, the active client's exchange, one resend after a stalled or runaway
// stream (the caption reset through the sink first), and the tokens booked in the ledger and the
// session. Every error text has its URLs cut to scheme and host. Once the sink's stop token is stopped
// (the user's Cancel) the exchange ends at once with exchange_cancelled_error(): its transfer ends,
// nothing more is sent, and only an answer that had arrived whole is booked.
//
// The caller holds the router's lock for the whole call. Blocking on the network (bounded by the
// client's time-out and the stream watchdog): call from a worker, never the GTK main thread.
Result<NavigateStepResponse> route_request(AiRouter& router, std::string_view user_text,
                                           std::optional<std::string_view> picture,
                                           std::optional<std::string_view> context, StreamSink& sink);

// The history as the diagnostic record shows it: "[user] …" or "[assistant] …" per message, joined
// by line feeds.
std::string history_text(std::vector<HistoryMessage> const& history);

// Whether the look tools get the full-resolution frame: only when fitting it into 1536 × 768 would
// shrink it below 0.6 of its size (a picture that the model was sent much reduced).
bool look_frame_worth_offering(std::uint32_t width, std::uint32_t height);

} // namespace korivane
