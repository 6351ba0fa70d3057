#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "gfx/geometry.h"
#include "locator/locate_trace.h"
#include "util/clock.h"
#include "util/json/value.h"
#include "util/result.h"

// The one reply of the step commands (guide, next_step, send_correction, retry_locate), and the
// step feed: one JSON line per reply for an outside tool that follows the guidance.
namespace korivane {

// Every key is always written, in this order; an absent value is null, an empty list [].
struct StepResponse {
    bool ok = false;
    std::string session_id;
    std::optional<std::string> request_id;
    std::vector<GuidanceStep> steps;
    std::uint64_t step_index = 0;
    std::string instruction;
    std::optional<LocatedElement> located;
    bool needs_input = false;
    std::string goal;
    std::vector<std::string> plan_outline;
    std::uint64_t plan_completed_count = 0;
    std::string provider;
    std::optional<std::string> last_click;
    std::optional<std::string> model;
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::string> error;
    std::optional<std::string> debug_screenshot_path;
    std::optional<std::string> chat_thumb_b64;
    std::optional<LocateTrace> locate_trace;
    std::optional<Rect> ai_bbox;
    std::vector<std::string> suggested_tasks;
    bool hint_shown = false;
    std::vector<Rect> candidates;
    bool no_target = false;
    bool no_new_step = false;

    bool operator==(StepResponse const&) const = default;
};

// The reply as compact JSON, the 26 keys in the order above. The writer has no failure mode: text
// that is not UTF-8 is written with replacement characters.
std::string encode_step_response(StepResponse const& response);

// What a step command's body ended with: a reply, or an error text that rejects the invocation.
using StepOutcome = Result<StepResponse>;

// One line of the step feed: a generic value, so its keys, and those of every nested object, come
// out in ascending byte order. 23 keys for a reply, 4 (error, kind, ok, ts_ms) for an error text.
using StepFeedRecord = json::Value;
StepFeedRecord build_step_feed_record(std::string_view kind, StepOutcome const& outcome, std::int64_t ts_ms);

// Appends the outcome's record to the feed file, when there is one (`feed` is the KORIVANE_STEP_FEED
// path the process read at its first use). Never fails: a file that cannot be opened costs the
// warning "step feed write failed: {}", a failed write nothing.
//
// The line goes out in one write on an append descriptor, so replies of commands that finish at
// the same moment never interleave their lines.
void append_step_feed(std::optional<std::filesystem::path> const& feed, std::string_view kind,
                      StepOutcome const& outcome, Clock const& clock = SystemClock::instance());

} // namespace korivane
