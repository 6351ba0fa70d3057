/*
 * Drives the diagnostic writers against temporary folders and checks the files and warnings they
 * leave behind. The two JSON-lines logs go through one table, so switches, rotation and failure
 * are asserted on both by the same code; the timings CSV and the training pictures have tests of
 * their own. Failures are provoked by putting a directory where a file belongs, or a file where a
 * directory belongs. Warnings are read through a capture scope, which has to be open before the
 * writer is called.
 */
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "diag_log/jsonl_writer.h"
#include "diag_log/record_writers.h"
#include "support/file_contents.h"
#include "support/python_script.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;

PromptLogValues failed_request()
{
    PromptLogValues values;
    values.session_id = "s1";
    values.call_kind = "task";
    values.provider = "anthropic";
    values.model = "claude-sonnet-5";
    values.prompt = "Task: bold";
    values.response_error = "Anthropic API error (529): overloaded";
    return values;
}

// The two JSON-lines logs behind one signature: the locate log writes the line it is given, the
// prompt log a record of a failed request.
struct LogKind {
    // Name inside the data folder. The rotation test also derives the ".1" name and the archive's
    // stem from it.
    std::string file;
    std::function<void(fs::path const&, bool debug, bool training)> append;
};

std::vector<LogKind> const LOGS = {
    { "locate_log.jsonl",
      [](fs::path const& dir, bool debug, bool training) {
          // The line comes from a callback that returns a Result, so serialising can fail too;
          // AFailureIsOneWarningNamingTheFile uses that path.
          append_locate_trace(dir, debug, training, [] { return Result<std::string>(R"({"n":1})"); });
      } },
    { "prompt_log.jsonl",
      [](fs::path const& dir, bool debug, bool training) {
          append_prompt_log(dir, debug, training, failed_request());
      } },
};

// Counts line ends, not the text between them: an unterminated last line adds nothing, so
// expecting 1 also demands that a newline was written.
std::size_t line_count(std::string const& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DiagnosticLogs, WriteOneLineOnlyWhileADebugOrTrainingSwitchIsOn)
{
    for (auto const& log : LOGS) {
        // The pairs are debug, then training; only the first, with both off, expects no line.
        for (auto const& [debug, training] :
             { std::pair { false, false }, { true, false }, { false, true }, { true, true } }) {
            test::TempDir dir;
            log.append(dir.path(), debug, training);
            bool const on = debug || training;
            EXPECT_EQ(line_count(read_file(dir / log.file)), on ? 1u : 0u) << log.file;
            // A small log must not create the archive folder, even with training on.
            EXPECT_FALSE(fs::exists(dir / "training")) << log.file;
        }
    }
}

TEST(DiagnosticLogs, AFullLogIsRotatedOrArchivedWhileTrainingCaptureIsOn)
{
    for (auto const& log : LOGS) {
        for (bool const training : { false, true }) {
            test::TempDir dir;
            // Tells the two outcomes apart: plain rotation replaces this file, archiving must
            // leave it as it is.
            test::write_file(dir / (log.file + ".1"), "older generation");
            test::write_file(dir / log.file, "{}");
            // Grows the two-byte file with zero bytes to one byte over the limit, so the next
            // append has to move it away first.
            fs::resize_file(dir / log.file, JSONL_ROTATE_BYTES + 1);
            log.append(dir.path(), true, training);
            EXPECT_EQ(line_count(read_file(dir / log.file)), 1u) << log.file;
            if (training) {
                EXPECT_EQ(read_file(dir / (log.file + ".1")), "older generation");
                std::vector<fs::path> archived;
                for (auto const& entry : fs::directory_iterator(dir / "training" / "logs"))
                    archived.push_back(entry.path().filename());
                ASSERT_EQ(archived.size(), 1u) << log.file;
                // Everything before the first dot: "locate_log.jsonl" gives "locate_log". What the
                // writer puts between the stem and the extension is left open.
                std::string const stem = log.file.substr(0, log.file.find('.'));
                EXPECT_TRUE(archived[0].string().starts_with(stem + ".")) << archived[0];
                EXPECT_EQ(archived[0].extension(), ".jsonl");
            } else {
                // The size shows that the oversized log itself moved here, over the older
                // generation.
                EXPECT_EQ(fs::file_size(dir / (log.file + ".1")), JSONL_ROTATE_BYTES + 1) << log.file;
                EXPECT_FALSE(fs::exists(dir / "training"));
            }
        }
    }
}

TEST(DiagnosticLogs, AFailureIsOneWarningNamingTheFile)
{
    for (auto const& log : LOGS) {
        test::TempDir dir;
        // A directory under the log's own name makes opening it for writing fail, with the
        // system's text "Is a directory". Unlike permission bits, this also stops a privileged
        // user.
        fs::create_directory(dir / log.file);
        log::CaptureScope capture;
        log.append(dir.path(), true, false);
        ASSERT_EQ(capture.lines().size(), 1u) << log.file;
        EXPECT_EQ(capture.lines()[0].text, log.file + " write failed: Is a directory");
        EXPECT_EQ(capture.lines()[0].level, log::Level::warn);
    }
    test::TempDir dir;
    log::CaptureScope capture;
    // With debug off, the training switch alone must get the callback run, and its error must take
    // the same form as a failed write.
    append_locate_trace(dir.path(), false, true,
                        []() -> Result<std::string> { return fail("serialising failed"); });
    EXPECT_EQ(capture.texts(), std::vector<std::string> { "locate_log.jsonl write failed: serialising failed" });
}

TEST(ModelTimings, HeaderOnlyForANewFileAndOneRowPerRequest)
{
    // The timestamps are local time, so the zone is pinned to keep the result independent of the
    // machine. The clock stands at 18:29:59.042 UTC, and India's 5:30 hours ahead make that
    // 23:59:59.042; the 042 also checks that milliseconds keep their leading zero.
    test::TimeZoneScope zone("Asia/Kolkata");
    ManualClock const clock(1'741'976'999'042); // 2025-03-14 23:59:59.042 in India
    struct Case {
        char const* name;
        // With nullopt the file is not made beforehand, and the writer has to supply the header
        // itself.
        std::optional<std::string> existing;
        // Filled by position below: provider, model, elapsed milliseconds, success, steps. The
        // success flag becomes "ok" or "error" in the row.
        ModelTiming timing;
        std::string expected;
    };
    std::string const header = "timestamp,provider,model,elapsed_ms,status,steps\n";
    for (auto const& c : std::vector<Case> {
             { "new file", std::nullopt, { "anthropic", "claude-sonnet-5", 4210, true, 3 },
               header + "2025-03-14 23:59:59.042,anthropic,claude-sonnet-5,4210,ok,3\n" },
             { "empty file", "", { "ollama", "llama3.2-vision", 12, true, 1 },
               "2025-03-14 23:59:59.042,ollama,llama3.2-vision,12,ok,1\n" },
             { "failed request", header, { "managed", "managed", 90001, false, 0 },
               header + "2025-03-14 23:59:59.042,managed,managed,90001,error,0\n" },
         }) {
        test::TempDir dir;
        if (c.existing)
            test::write_file(dir / "model_timings.csv", *c.existing);
        append_model_timing(dir.path(), c.timing, clock);
        EXPECT_EQ(read_file(dir / "model_timings.csv"), c.expected) << c.name;
    }
}

TEST(ModelTimings, FreeTextFieldsAreQuotedSoEveryRowReadsBackAsSixFields)
{
    test::TempDir dir;
    // Comma, quote, line feed and carriage return each need quoting in CSV; left bare, either line
    // end would split the row.
    std::string const model = "my,\"odd\"\nmodel\rname";
    // No clock is passed, because only the number of fields matters here, not the time in the
    // first one.
    append_model_timing(dir.path(), { "custom", model, 7, true, 2 });
    append_model_timing(dir.path(), { "lab, \"west\"", "plain", 8, false, 0 });
    // Python's csv module serves as an independent reader. Opening with newline="" keeps Python
    // from translating the carriage return inside the quoted field.
    auto const read_back = test::python_output(R"PY(
import csv, json, sys
with open(sys.argv[1], newline="") as f:
    print(json.dumps([row for row in csv.reader(f)]))
)PY",
                                               { (dir / "model_timings.csv").string() });
    // Parsing without exceptions turns bad output into a value that is not an array, so the next
    // check can print what Python really said.
    auto const rows = json::Value::parse(read_back, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << read_back;
    // The header and two rows; the line feed in the model name must not make a fourth.
    ASSERT_EQ(rows.size(), 3u);
    for (auto const& row : rows)
        EXPECT_EQ(row.size(), 6u) << row.dump();
    EXPECT_EQ(rows[1][2], model);
    EXPECT_EQ(rows[1][1], "custom");
    EXPECT_EQ(rows[2][1], "lab, \"west\"");
    EXPECT_EQ(rows[2][4], "error");
}

TEST(ModelTimings, AnUnwritableFileIsAWarning)
{
    test::TempDir dir;
    fs::create_directory(dir / "model_timings.csv");
    log::CaptureScope capture;
    append_model_timing(dir.path(), { "anthropic", "m", 1, true, 1 });
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, log::Level::warn);
    EXPECT_EQ(capture.lines()[0].text, "model_timings.csv write failed: Is a directory");
}

TEST(TrainingShots, KeepTheFrameBytesAndAnswerTheirRelativeName)
{
    test::TempDir dir;
    std::vector<std::uint8_t> const first = { 0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9 };
    // Shorter than the first picture, so bytes left over from it would show in the comparison
    // after the second save under the same id.
    std::vector<std::uint8_t> const second = { 0xFF, 0xD8, 0xFF, 0xD9 };
    EXPECT_EQ(save_training_shot(dir.path(), "r-1", first), "training/shot_r-1.jpg");
    EXPECT_EQ(save_training_shot(dir.path(), "r-1", second), "training/shot_r-1.jpg");
    EXPECT_EQ(read_file(dir / "training" / "shot_r-1.jpg"), std::string("\xFF\xD8\xFF\xD9", 4));

    // Silent failures: no data folder, a file where the folder should be, an id naming another file.
    EXPECT_EQ(save_training_shot(std::nullopt, "r-2", first), std::nullopt);
    EXPECT_EQ(save_training_shot(dir.path(), "../escape", first), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "escape.jpg"));
    test::TempDir blocked;
    test::write_file(blocked / "training", "not a folder");
    // Opened only now, so the silence asserted below is that of the blocked folder.
    log::CaptureScope capture;
    EXPECT_EQ(save_training_shot(blocked.path(), "r-3", first), std::nullopt);
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
} // namespace korivane
