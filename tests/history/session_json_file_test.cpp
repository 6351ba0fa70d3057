/*
 * Checks the JSON export of a session at two levels: session_json_text as finished text against
 * Python's own rendering, and session_json_value field by field. The first two tests share
 * varied_record, whose steps are described by a frame list passed beside the record, so a change
 * to its steps must be carried into those lists and the expected indexes. The last two tests build
 * small records of their own to pin where an absent value becomes null and where empty text stays
 * text.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "../support/temp_dir.h"
#include "export_record_fixture.h"
#include "history/session_json_file.h"
#include "util/file_io.h"

namespace korivane {
namespace {

using test::never_shown_step;
using test::recorded_turn;
using test::shown_step;

// Quotes, a line break and multi-byte UTF-8 sit in the names and texts on purpose, so the
// comparison with Python covers escaping as well as layout. The first turn's step order is relied
// on by index: 0 redacted, 1 corrected, 2 never shown.
ExportRecord varied_record()
{
    ExportRecord record;
    record.header.app_display_name = "LibreOffice Calc \xE8\xA1\xA8";
    record.header.exe_stem = "soffice";
    record.header.window_title = "Untitled 1 \"draft\"";
    record.header.provider = "anthropic";
    record.header.model = "claude";

    auto redacted = shown_step("Open the menu");
    redacted.redacted = true;
    // 1.2 has no exact float value. Widened to double it prints as 1.2000000476837158, which the
    // field test expects, so this number shows whether the stored float is written unrounded.
    redacted.mark_scale = 1.2f;
    redacted.caption_bottom_inset = 48;
    // The first box is the rejected one and the second the accepted one: they read back as
    // rejected [5,6,7,8] and accepted [1,2,3,4]. Keeping the numbers distinct exposes a swap.
    auto corrected =
        shown_step("Pick \"Chart\"", PointerCorrected { { 5, 6, 7, 8 }, MarkBox { 1, 2, 3, 4 } });
    corrected.clipboard = "=SUM(A1:A3)";
    corrected.target_text = "Chart";
    corrected.target_role = "Menuitem";
    auto never = never_shown_step("Press OK");
    never.checkpoint = true;
    record.turns.push_back(recorded_turn(1, UserInputKind::task, "Make a chart\n\xE5\x9B\xBE\xE8\xA1\xA8",
                                         { redacted, corrected, never }));
    record.turns.back().state_summary = "Sheet open";
    record.turns.back().goal = "A chart";
    record.turns.back().plan_outline = std::vector<std::string> { "Select", "Insert" };
    record.turns.back().plan_completed_count = 1;
    // From here back() means this second turn, so the reason and needs_input land on it and not on
    // the chart turn.
    record.turns.push_back(recorded_turn(2, UserInputKind::correction, std::nullopt, {}));
    record.turns.back().user_input.reason = "wrong cell";
    record.turns.back().needs_input = true;
    return record;
}

// Equality holds only if the writer matches json.dumps in key order, two-space indent, number
// format and escapes, with non-ASCII text left as it is. It also rules out a final newline, since
// sys.stdout.write adds none.
TEST(SessionJsonFile, PythonReadsAndRewritesItByteForByte)
{
    ExportOptions options;
    options.title = "Chart \"setup\"\nfor \xE5\x9B\xBE\xE8\xA1\xA8";
    options.draw_pointer = true;
    std::vector<FrameEntry> const frames { { 1, 0, 0, std::nullopt },
                                           { 1, 1, 1, "02-pick-chart.png" },
                                           { 1, 2, 2, std::nullopt } };
    auto const text = session_json_text(varied_record(), options, "chart-setup", frames, SystemTime {});

    test::TempDir dir;
    auto const path = dir / "session.json";
    ASSERT_TRUE(write_whole_file(path, text));
    auto const python = testing::run_command(
        { "python3", "-c",
          "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
          "sort_keys=True, indent=2, ensure_ascii=False))",
          path.string() });
    // Fatal, so a missing interpreter or text that Python cannot parse shows up as a bad status
    // and not as a confusing text difference.
    ASSERT_EQ(python.status, 0);
    EXPECT_EQ(python.output, text);
}

TEST(SessionJsonFile, StepFieldsCarryWhatTheMarkupNeeds)
{
    ExportOptions options;
    // With clean copies saved, the link of the one step that has a file name points into steps/.
    options.save_clean = true;
    std::vector<FrameEntry> const frames { { 1, 0, 0, std::nullopt },
                                           { 1, 1, 1, "02-pick-chart.png" },
                                           { 1, 2, 2, std::nullopt } };
    auto const value = session_json_value(varied_record(), options, "s", frames, SystemTime {});
    auto const& steps = value["turns"][0]["assistant"]["steps"];
    // Redacted: no link, but the markup stays.
    EXPECT_EQ(steps[0]["redacted"], true);
    EXPECT_TRUE(steps[0]["screenshot"].is_null());
    EXPECT_EQ(json::dump(steps[0]["mark_scale"]), "1.2000000476837158");
    EXPECT_EQ(steps[0]["caption_bottom_inset"], 48);
    EXPECT_EQ(steps[1]["screenshot"], "steps/02-pick-chart.png");
    EXPECT_EQ(json::dump(steps[1]["pointer"]),
              R"({"accepted":[1,2,3,4],"rejected":[5,6,7,8],"state":"corrected"})");
    // Never shown.
    EXPECT_TRUE(steps[2]["overlay_kind"].is_null());
    // The locator stays an object with both keys present and null, so a reader can index it
    // without first testing for the object.
    EXPECT_EQ(json::dump(steps[2]["locator"]), R"({"decision":null,"total_ms":null})");
    EXPECT_EQ(json::dump(steps[2]["pointer"]), R"({"state":"miss"})");
    EXPECT_EQ(json::dump(steps[2]["mark_scale"]), "1.0");
    // A turn without steps.
    auto const& empty = value["turns"][1]["assistant"];
    // With no instruction and no steps the fields are empty text and an empty array, not null.
    EXPECT_EQ(empty["instruction"], "");
    EXPECT_EQ(json::dump(empty["steps"]), "[]");
    EXPECT_EQ(value["turns"][1]["user"]["reason"], "wrong cell");
    // Schema and version are literals here, so raising either means editing this test; the
    // Markdown test spells out the same version.
    EXPECT_EQ(value["schema"], 2);
    EXPECT_EQ(value["korivane_version"], "0.7.47");
}

TEST(SessionJsonFile, UnknownAppIsNullsAndScaleThatIsNoNumberIsNull)
{
    ExportRecord record;
    auto step = shown_step("x");
    // JSON has no notation for NaN, so the scale has to come out as null for the text to stay
    // parseable.
    step.mark_scale = std::nanf("");
    record.turns.push_back(recorded_turn(1, UserInputKind::task, "t", { step }));
    auto const value = session_json_value(record, ExportOptions {}, "s", {}, SystemTime {});
    // No header field was set, yet app remains an object with its three keys.
    EXPECT_EQ(json::dump(value["app"]), R"({"exe":null,"name":null,"window_title":null})");
    EXPECT_TRUE(value["turns"][0]["assistant"]["steps"][0]["mark_scale"].is_null());
    EXPECT_TRUE(value["model"].is_null());
    EXPECT_TRUE(value["provider"].is_null());
    // The local offset is always written, never "Z".
    auto const created = value["created_local"].get<std::string>();
    EXPECT_EQ(created.find('Z'), std::string::npos);
}

// Absent and empty are kept apart: the unset exe becomes null, while a window title or provider
// set to "" is written as "".
TEST(SessionJsonFile, AnEmptyTitleOrProviderStaysText)
{
    ExportRecord record;
    record.header.app_display_name = "Calc";
    record.header.window_title = "";
    record.header.provider = "";
    auto const value = session_json_value(record, ExportOptions {}, "s", {}, SystemTime {});
    EXPECT_EQ(json::dump(value["app"]), R"({"exe":null,"name":"Calc","window_title":""})");
    EXPECT_EQ(json::dump(value["provider"]), R"("")");
}

} // namespace
} // namespace korivane
