#include "app/diagnostics_commands.h"

#include <algorithm>

#include "app/command_args.h"
#include "diag_log/jsonl_writer.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

Result<void> append_built_line(std::filesystem::path const& path, bool archive,
                               JsonLineBuilder const& build_line)
{
    auto line = TRY(build_line());
    return jsonl_append_rotating(path, line, archive);
}

} // namespace

void append_prompt_log(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                       bool training_capture_enabled, JsonLineBuilder const& build_line)
{
    if (!debug_log_files_enabled && !training_capture_enabled)
        return;
    if (auto written = append_built_line(data_dir / "prompt_log.jsonl", training_capture_enabled, build_line);
        !written)
        LOG.warn("prompt_log.jsonl write failed: {}", written.error());
}

void append_locate_trace(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                         bool training_capture_enabled, JsonLineBuilder const& build_line)
{
    if (!debug_log_files_enabled && !training_capture_enabled)
        return;
    if (auto written = append_built_line(data_dir / "locate_log.jsonl", training_capture_enabled, build_line);
        !written)
        LOG.warn("locate_log.jsonl write failed: {}", written.error());
}

void submit_feedback(std::filesystem::path const& data_dir, FeedbackPayload const& payload,
                     Clock const& clock)
{
    auto const timestamp_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0));
    auto const line = feedback_row_json(payload, timestamp_ms);
    if (auto written = jsonl_append_rotating(data_dir / "training" / "feedback.jsonl", line, true, clock);
        !written)
        LOG.warn("training feedback.jsonl write failed: {}", written.error());
}

Result<void> submit_feedback_command(json::Value const& args, std::filesystem::path const& data_dir,
                                     Clock const& clock)
{
    auto payload =
        TRY(read_command_argument(args, "submit_feedback", "payload", feedback_payload_from_value));
    submit_feedback(data_dir, payload, clock);
    return {};
}

} // namespace korivane
