#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diag_log/full_frame_ring.h"
#include "diag_log/prompt_log.h"
#include "util/clock.h"
#include "util/result.h"

// The diagnostics that are records rather than log lines, written by the guidance flows: the
// locate log, the prompt log, the model timings and the training shots, all in the data folder.
// None of them fails or blocks its caller: a failure is logged once as a warning naming the file,
// or ignored where noted. The two switches come from the router's configuration copy; the writers
// never read the configuration themselves.
namespace korivane {

// Builds one compact JSON line; called only when the line is going to be written.
using JsonLineBuilder = std::function<Result<std::string>()>;

// The call kind of every request of the correction flow (the guide flow's kinds come from
// guide_call_kind).
inline constexpr std::string_view CORRECTION_CALL_KIND = "correction";

// Appends the serialised locate trace to "locate_log.jsonl" while the debug log-file switch or
// training capture is on; a full file is archived while training capture is on, else rotated.
void append_locate_trace(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                         bool training_capture_enabled, JsonLineBuilder const& build_line,
                         Clock const& clock = SystemClock::instance());

// The same for one model request and "prompt_log.jsonl": the record is stamped and written only
// while a switch is on; otherwise the values are dropped.
void append_prompt_log(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                       bool training_capture_enabled, PromptLogValues values,
                       Clock const& clock = SystemClock::instance());

// What one model request took, for "model_timings.csv".
struct ModelTiming {
    std::string provider;
    std::string model;
    // From just before the request was handed to the router until it returned.
    std::uint64_t elapsed_ms = 0;
    bool success = false;
    std::uint64_t steps = 0;
};

// The header line of a new "model_timings.csv".
inline constexpr std::string_view MODEL_TIMINGS_HEADER = "timestamp,provider,model,elapsed_ms,status,steps";

// One row of "model_timings.csv" without its line end: the local time of `now`, then the timing.
// The provider and the model are free text, so a field holding a comma, a quote, CR or LF is quoted
// (RFC 4180, inner quotes doubled); the other fields never need it.
std::string model_timing_row(ModelTiming const& timing, Clock const& clock);

// Appends one row to "model_timings.csv", always, whatever the switches. A new file gets the header
// first; an existing file, even an empty one, does not. The file is never rotated.
void append_model_timing(std::filesystem::path const& data_dir, ModelTiming const& timing,
                         Clock const& clock = SystemClock::instance());

// Writes the request's frame, exactly as encoded for the model, to "training/shot_{request id}.jpg"
// in the data folder, replacing a file of that name. Answers the name relative to the data folder
// ("training/shot_….jpg") for the prompt log, or nothing, silently, when there is no data folder,
// the request id could name another file, or a step fails.
std::optional<std::string> save_training_shot(std::optional<std::filesystem::path> const& data_dir,
                                              std::string_view request_id,
                                              std::span<std::uint8_t const> jpeg);

// Keeps the request's frame for the chat's full-size view, whatever the switches: the flows call it
// once per request right after the frame is encoded (after save_training_shot when training capture
// is on). A frame stored again under its id becomes the newest; the ring keeps the last 20.
void store_full_frame(FullFrameRing& ring, std::string request_id, std::vector<std::uint8_t> jpeg);

// The frame of a chat turn as standard Base64 (no line breaks, no data-URL prefix): the frame of that
// request, the newest without an id, nothing for an id no longer kept or an empty ring.
std::optional<std::string> chat_full_screenshot(FullFrameRing const& ring,
                                                std::optional<std::string_view> request_id);

} // namespace korivane
