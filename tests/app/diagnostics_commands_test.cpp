#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/diagnostics_commands.h"
#include "diag_log/jsonl_writer.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;

using AppendLog = void (*)(fs::path const&, bool, bool, JsonLineBuilder const&);

struct LogKind {
    AppendLog append;
    std::string file;
};

std::vector<LogKind> const LOGS = { { &append_prompt_log, "prompt_log.jsonl" },
                                    { &append_locate_trace, "locate_log.jsonl" } };

TEST(DiagnosticLogs, WriteOnlyWhileADebugOrTrainingSwitchIsOn)
{
    for (auto const& log : LOGS) {
        for (auto const& [debug, training] :
             { std::pair { false, false }, { true, false }, { false, true }, { true, true } }) {
            test::TempDir dir;
            int built = 0;
            log.append(dir.path(), debug, training, [&]() -> Result<std::string> {
                ++built;
                return std::string(R"({"n":1})");
            });
            bool const on = debug || training;
            EXPECT_EQ(built, on ? 1 : 0) << log.file;
            EXPECT_EQ(read_file(dir / log.file), on ? "{\"n\":1}\n" : "") << log.file;
        }
    }
}

TEST(DiagnosticLogs, ArchiveAFullFileOnlyWhileTrainingCaptureIsOn)
{
    for (auto const& log : LOGS) {
        for (bool const training : { false, true }) {
            test::TempDir dir;
            {
                std::ofstream(dir / log.file) << "{}";
            }
            fs::resize_file(dir / log.file, JSONL_ROTATE_BYTES + 1);
            log.append(dir.path(), true, training, [] { return Result<std::string>("{}"); });
            EXPECT_EQ(read_file(dir / log.file), "{}\n");
            EXPECT_EQ(fs::exists(dir / (log.file + ".1")), !training) << log.file;
            EXPECT_EQ(fs::exists(dir / "training" / "logs"), training) << log.file;
        }
    }
}

TEST(DiagnosticLogs, AFailureIsAWarningNamingTheFile)
{
    for (auto const& log : LOGS) {
        test::TempDir dir;
        fs::create_directory(dir / log.file);
        log::CaptureScope capture;
        log.append(dir.path(), true, false, [] { return Result<std::string>("{}"); });
        log.append(dir.path(), true, false,
                   []() -> Result<std::string> { return fail("serialising failed"); });
        EXPECT_EQ(capture.texts(),
                  (std::vector<std::string> { log.file + " write failed: Is a directory",
                                              log.file + " write failed: serialising failed" }));
        EXPECT_EQ(capture.lines().front().level, log::Level::warn);
    }
}

TEST(SubmitFeedback, AppendsTheRowToTheTrainingFolder)
{
    test::TempDir dir;
    ManualClock const clock(1'700'000'000'123);
    json::Value const args = { { "payload",
                                 { { "kind", "worked" }, { "located", true }, { "unknown", 1 } } } };
    ASSERT_TRUE(submit_feedback_command(args, dir.path(), clock).has_value());
    EXPECT_EQ(
        read_file(dir / "training" / "feedback.jsonl"),
        R"({"app_version":null,"app_window":null,"instruction":null,"kind":"worked","locate_conf":null,)"
        R"("locate_role":null,"located":true,"model":null,"note":null,"provider":null,"request_id":null,)"
        R"("session_id":null,"target_text":null,"task_prompt":null,"timestamp_ms":1700000000123})"
        "\n");
}

TEST(SubmitFeedback, RejectsAnUnreadablePayloadAndOnlyLogsAFailedWrite)
{
    test::TempDir dir;
    auto const rejected =
        submit_feedback_command(json::Value { { "payload", { { "note", "x" } } } }, dir.path());
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().render(),
              "invalid args `payload` for command `submit_feedback`: missing field `kind`");
    auto const missing = submit_feedback_command(json::Value::object(), dir.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().render(), "command submit_feedback missing required key payload");
    EXPECT_FALSE(fs::exists(dir / "training"));

    std::ofstream(dir / "training") << "a file where the folder should be";
    log::CaptureScope capture;
    ASSERT_TRUE(submit_feedback_command(json::Value { { "payload", { { "kind", "wrong" } } } }, dir.path())
                    .has_value());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, log::Level::warn);
    EXPECT_TRUE(capture.lines()[0].text.starts_with("training feedback.jsonl write failed: "))
        << capture.lines()[0].text;
}

} // namespace
} // namespace korivane
