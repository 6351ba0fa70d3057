/*
 * Checks the prompt log from the values of one AI request to the line on disk.
 * build_prompt_log_record adds the time and schema to the values, json::to_compact turns the
 * record into one line, and prompt_log_record appends it through the rotating writer.
 * append_prompt_log does all this behind two switches. A ManualClock fixes the time, so whole
 * lines can be compared as text.
 */
#include <gtest/gtest.h>

#include "ai/types.h"
#include "diag_log/jsonl_writer.h"
#include "diag_log/prompt_log.h"
#include "diag_log/record_writers.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

// A request that ended in an error: response and screenshot_file stay unset. The prompt holds
// quotes and a line break, which must be escaped for the record to stay on one line.
PromptLogValues failed_request()
{
    PromptLogValues values;
    values.session_id = "5b0c6f1e-1d2a-4c1b-9a3e-0f4d2c1b0a99";
    values.call_kind = "task";
    values.provider = "anthropic";
    values.model = "claude-sonnet-4-5";
    values.prompt = "Task: make the title \"bold\"\nScreen: Writer";
    values.request_id = "r2";
    values.prev_request_id = "r1";
    values.app_version = "0.1.0";
    values.response_error = "Anthropic API error (529): overloaded";
    return values;
}

TEST(PromptLogRecord, BuildStampsTheTimeAndKeepsEveryValue)
{
    ManualClock clock(1'754'000'000'123);
    auto const record = build_prompt_log_record(failed_request(), clock);
    EXPECT_EQ(record.timestamp_ms, 1'754'000'000'123u);
    EXPECT_EQ(record.schema, 2u);
    EXPECT_EQ(record.session_id, "5b0c6f1e-1d2a-4c1b-9a3e-0f4d2c1b0a99");
    EXPECT_EQ(record.call_kind, "task");
    // The values above never set this flag, so true is its default.
    EXPECT_TRUE(record.has_screenshot);
    EXPECT_EQ(record.response, std::nullopt);
    EXPECT_EQ(record.response_error, "Anthropic API error (529): overloaded");

    // The stamp is unsigned, so a time before the epoch is held at 0 instead of wrapping to a huge
    // number.
    ManualClock before_epoch(-5);
    EXPECT_EQ(build_prompt_log_record(failed_request(), before_epoch).timestamp_ms, 0u);
}

TEST(PromptLogRecord, LineHoldsEveryFieldInOrderOnOneLine)
{
    ManualClock clock(1'754'000'000'123);
    auto const failed = json::to_compact(build_prompt_log_record(failed_request(), clock));
    // The record's own fields keep a fixed order, and unset ones are written as null rather than
    // left out, so every line has the same keys.
    EXPECT_EQ(
        failed,
        R"({"timestamp_ms":1754000000123,"schema":2,"session_id":"5b0c6f1e-1d2a-4c1b-9a3e-0f4d2c1b0a99",)"
        R"("request_id":"r2","prev_request_id":"r1","app_version":"0.1.0","call_kind":"task",)"
        R"("provider":"anthropic","model":"claude-sonnet-4-5","has_screenshot":true,"screenshot_file":null,)"
        R"("prompt":"Task: make the title \"bold\"\nScreen: Writer","response":null,)"
        R"("response_error":"Anthropic API error (529): overloaded"})");
    // A raw line feed would split the record in two for a reader that goes line by line.
    EXPECT_EQ(failed.find('\n'), std::string::npos);

    NavigateStepResponse answer;
    GuidanceStep step;
    step.instruction = "Click Bold";
    answer.steps.push_back(step);
    answer.goal = "Bold title";
    answer.state_summary = "Writer open";
    PromptLogValues values;
    values.session_id = "s";
    values.call_kind = "correction";
    values.provider = "managed";
    values.model = "m";
    values.prompt = "p";
    values.screenshot_file = "training/20250101_120000_000.jpg";
    // The response is stored as a generic JSON value, so its keys come out in alphabetical order
    // at both levels, unlike those of the record around it. Fields not set here appear with their
    // defaults, such as checkpoint as true.
    values.response = navigate_step_response_to_value(answer);
    auto const line = json::to_compact(build_prompt_log_record(std::move(values), clock));
    EXPECT_EQ(
        line,
        R"({"timestamp_ms":1754000000123,"schema":2,"session_id":"s","request_id":null,)"
        R"("prev_request_id":null,"app_version":null,"call_kind":"correction","provider":"managed",)"
        R"("model":"m","has_screenshot":true,"screenshot_file":"training/20250101_120000_000.jpg",)"
        R"("prompt":"p","response":{"app_note":"","goal":"Bold title","keep":[],"needs_input":false,)"
        R"("plan_completed_count":null,"plan_outline":[],"state_summary":"Writer open",)"
        R"("steps":[{"checkpoint":true,"clipboard":null,"expected_result":null,"instruction":"Click Bold",)"
        R"("target_bbox":null,"target_element_id":null,"target_nearby_text":null,"target_region":null,)"
        R"("target_role":null,"target_text":null}],"suggested_tasks":[]},"response_error":null})");
}

TEST(PromptLogRecord, GuideCallKindTestsTheCasesInOrder)
{
    struct Case {
        bool answers_question;
        std::string task;
        std::string_view kind;
    };
    // Being an answer wins over the text, even an empty one. Next come the two bracketed openings,
    // which must stand at the very start: one leading space makes the text an ordinary task. An
    // empty text that answers nothing means resume.
    for (auto const& c : std::vector<Case> {
             { true, "[User completed: step 2]", "reply" },
             { true, "", "reply" },
             { false, "[User completed: Click Save]", "requery" },
             { false, "[The user did not answer your question: which file?]", "requery" },
             { false, " [User completed: x]", "task" },
             { false, "", "resume" },
             { false, "make the title bold", "task" },
         })
        EXPECT_EQ(guide_call_kind(c.answers_question, c.task), c.kind) << c.task;
}

TEST(PromptLogRecord, AppendsOneLinePerRecordAndRotatesAFullLog)
{
    test::TempDir dir;
    auto const path = dir / "prompt_log.jsonl";
    ManualClock clock(1'754'000'000'123);

    // The same clock stamps the record and is handed to the writer, so both calls give identical
    // lines.
    ASSERT_TRUE(prompt_log_record(path, build_prompt_log_record(failed_request(), clock), false, clock));
    ASSERT_TRUE(prompt_log_record(path, build_prompt_log_record(failed_request(), clock), false, clock));
    std::string const line =
        R"({"timestamp_ms":1754000000123,"schema":2,"session_id":"5b0c6f1e-1d2a-4c1b-9a3e-0f4d2c1b0a99",)"
        R"("request_id":"r2","prev_request_id":"r1","app_version":"0.1.0","call_kind":"task",)"
        R"("provider":"anthropic","model":"claude-sonnet-4-5","has_screenshot":true,"screenshot_file":null,)"
        R"("prompt":"Task: make the title \"bold\"\nScreen: Writer","response":null,)"
        R"("response_error":"Anthropic API error (529): overloaded"})";
    EXPECT_EQ(test::read_file(path), line + "\n" + line + "\n");

    // One byte over the limit is enough to move the file. The writer goes by size alone, so the
    // content need not be JSON.
    test::write_file(path, std::string(JSONL_ROTATE_BYTES + 1, 'x'));
    ASSERT_TRUE(prompt_log_record(path, build_prompt_log_record(failed_request(), clock), false, clock));
    EXPECT_EQ(test::read_file(path), line + "\n");
    // Archiving is off in these calls, so the full log becomes the single ".1" file.
    EXPECT_EQ(std::filesystem::file_size(dir / "prompt_log.jsonl.1"), JSONL_ROTATE_BYTES + 1);

    // A folder in the way of the file: the writer's error comes back.
    std::filesystem::create_directories(dir / "blocked.jsonl");
    EXPECT_FALSE(prompt_log_record(dir / "blocked.jsonl", build_prompt_log_record(failed_request(), clock),
                                   false, clock));
}

TEST(PromptLogRecord, NothingIsWrittenWhileBothSwitchesAreOff)
{
    test::TempDir dir;
    // With both switches off, the file is not even created.
    append_prompt_log(dir.path(), false, false, failed_request());
    EXPECT_FALSE(std::filesystem::exists(dir / "prompt_log.jsonl"));

    append_prompt_log(dir.path(), true, false, failed_request());
    auto const text = test::read_file(dir / "prompt_log.jsonl");
    // This call takes no clock, so the time in the line is unknown and the test counts line feeds
    // instead of comparing text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
} // namespace korivane
