/*
 * Turns what a guidance flow knows about a model request into one line of the prompt log. The
 * values are moved into a record with a timestamp, the record is serialised to compact JSON, and
 * the rotating writer appends it. The call kind is worked out separately and reaches the record as
 * plain text in the values.
 */
#include "diag_log/prompt_log.h"

#include <algorithm>

#include "diag_log/jsonl_writer.h"

namespace korivane {

std::string_view guide_call_kind(bool answers_question, std::string_view task_text)
{
    // Tested first, so an answer counts as "reply" even when its text is empty or starts with one
    // of the prefixes below.
    if (answers_question)
        return "reply";
    if (task_text.starts_with("[User completed:") ||
        task_text.starts_with("[The user did not answer your question:"))
        return "requery";
    if (task_text.empty())
        return "resume";
    return "task";
}

PromptLogRecord build_prompt_log_record(PromptLogValues values, Clock const& clock)
{
    PromptLogRecord record;
    // Clamped before the cast to unsigned: a clock at -1 would otherwise be stored as
    // 18446744073709551615.
    record.timestamp_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0));
    record.session_id = std::move(values.session_id);
    record.request_id = std::move(values.request_id);
    record.prev_request_id = std::move(values.prev_request_id);
    record.app_version = std::move(values.app_version);
    record.call_kind = std::move(values.call_kind);
    record.provider = std::move(values.provider);
    record.model = std::move(values.model);
    record.has_screenshot = values.has_screenshot;
    record.screenshot_file = std::move(values.screenshot_file);
    record.prompt = std::move(values.prompt);
    record.response = std::move(values.response);
    record.response_error = std::move(values.response_error);
    return record;
}

Result<std::string> prompt_log_line(PromptLogRecord const& record)
{
    // The writer cannot fail: a non-finite number becomes null and text that is not UTF-8 is
    // repaired, so every record gives a line.
    return json::to_compact(record);
}

Result<void> prompt_log_record(std::filesystem::path const& path, PromptLogRecord record, bool archive,
                               Clock const& clock)
{
    auto const line = TRY(prompt_log_line(record));
    return jsonl_append_rotating(path, line, archive, clock);
}

} // namespace korivane
