#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings_payload.h"
#include "util/clock.h"
#include "util/json/value.h"
#include "util/result.h"

namespace korivane {

// Builds one compact JSON line; called only when the line is going to be written.
using JsonLineBuilder = std::function<Result<std::string>()>;

// Appends the prompt-log line to "prompt_log.jsonl" in the data folder while the debug log-file
// switch or training capture is on (a full file is archived while training capture is on, else
// rotated). A failure is logged as a warning and never reaches the caller.
void append_prompt_log(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                       bool training_capture_enabled, JsonLineBuilder const& build_line);

// The same for a locate trace and "locate_log.jsonl".
void append_locate_trace(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                         bool training_capture_enabled, JsonLineBuilder const& build_line);

// Appends the feedback row to "training/feedback.jsonl" in the data folder (always archived when
// full). A failure is logged as a warning and never reaches the caller.
void submit_feedback(std::filesystem::path const& data_dir, FeedbackPayload const& payload,
                     Clock const& clock = SystemClock::instance());

// The dispatcher's form: reads the `payload` argument, then writes the row.
Result<void> submit_feedback_command(json::Value const& args, std::filesystem::path const& data_dir,
                                     Clock const& clock = SystemClock::instance());

} // namespace korivane
