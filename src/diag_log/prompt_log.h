#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

// One line of prompt_log.jsonl: what one model request of the guidance flows asked, of which
// provider and model, and what came back. Fields in their order on the line; every field is always
// written, an absent one as null.
struct PromptLogRecord {
    // When the record was built, in milliseconds since the Unix epoch (0 before it).
    std::uint64_t timestamp_ms = 0;
    // The layout's version.
    std::uint32_t schema = 2;
    std::string session_id;
    std::optional<std::string> request_id;
    std::optional<std::string> prev_request_id;
    std::optional<std::string> app_version;
    // "task", "reply", "requery", "resume" or "correction".
    std::string call_kind;
    // The api_provider setting, as the usage ledger records it.
    std::string provider;
    std::string model;
    bool has_screenshot = false;
    // "training/" and the file name, when training capture kept the request's frame.
    std::optional<std::string> screenshot_file;
    // The user turn as it was sent with the screenshot.
    std::string prompt;
    // The parsed answer as a generic value; absent when the request failed.
    std::optional<json::Value> response;
    // The error text of a failed request.
    std::optional<std::string> response_error;

    bool operator==(PromptLogRecord const&) const = default;
};

constexpr auto json_record(json::Tag<PromptLogRecord>)
{
    using R = PromptLogRecord;
    return json::record(
        "PromptLogRecord", json::required("timestamp_ms", &R::timestamp_ms),
        json::required("schema", &R::schema), json::required("session_id", &R::session_id),
        json::field("request_id", &R::request_id), json::field("prev_request_id", &R::prev_request_id),
        json::field("app_version", &R::app_version), json::required("call_kind", &R::call_kind),
        json::required("provider", &R::provider), json::required("model", &R::model),
        json::required("has_screenshot", &R::has_screenshot),
        json::field("screenshot_file", &R::screenshot_file), json::required("prompt", &R::prompt),
        json::field("response", &R::response), json::field("response_error", &R::response_error));
}

// What a guidance flow knows after a model request, handed over for the prompt log.
struct PromptLogValues {
    std::string session_id;
    std::string call_kind;
    std::string provider;
    std::string model;
    std::string prompt;
    bool has_screenshot = true;
    std::optional<std::string> request_id;
    std::optional<std::string> prev_request_id;
    std::optional<std::string> app_version;
    std::optional<std::string> screenshot_file;
    // navigate_step_response_to_value of the answer, when the request succeeded.
    std::optional<json::Value> response;
    std::optional<std::string> response_error;
};

// The call kind of a request of the guide flow: "reply" when the input answers the model's
// question; else "requery" for a text that reports a finished step or an unanswered question; else
// "resume" without task text; else "task". (Every request of the correction flow is "correction".)
std::string_view guide_call_kind(bool answers_question, std::string_view task_text);

// The record of one request, stamped with the clock's current time.
PromptLogRecord build_prompt_log_record(PromptLogValues values, Clock const& clock = SystemClock::instance());

// The record as one compact JSON line (without its line feed); texts are escaped, so the line holds
// no raw line break.
Result<std::string> prompt_log_line(PromptLogRecord const& record);

// Appends the record as one line to the prompt log at `path` through the rotating JSON-lines writer
// (with `archive`, a full log goes to the training logs instead of the ".1" file). Returns the
// writer's error; the record is consumed either way.
Result<void> prompt_log_record(std::filesystem::path const& path, PromptLogRecord record, bool archive,
                               Clock const& clock = SystemClock::instance());

} // namespace korivane
