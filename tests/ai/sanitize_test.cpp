#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/sanitize.h"
#include "util/log_capture.h"
#include "util/regex.h"

namespace korivane {
namespace {

struct StepFields {
    std::string instruction;
    std::optional<std::string> target_text = {};
    std::optional<std::string> target_nearby_text = {};
    std::optional<std::uint32_t> target_element_id = {};
};

GuidanceStep step_from(StepFields const& fields)
{
    GuidanceStep step;
    step.instruction = fields.instruction;
    step.target_text = fields.target_text;
    step.target_nearby_text = fields.target_nearby_text;
    step.target_element_id = fields.target_element_id;
    step.clipboard = "untouched";
    return step;
}

struct SanitizeCase {
    std::string name;
    StepFields before;
    StepFields after;
    std::vector<std::string> log_lines;
};

void expect_sanitized(SanitizeCase const& c)
{
    log::CaptureScope capture;
    std::vector<GuidanceStep> steps { step_from(c.before) };
    sanitize_reply(steps);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].instruction, c.after.instruction) << c.name;
    EXPECT_EQ(steps[0].target_text, c.after.target_text) << c.name;
    EXPECT_EQ(steps[0].target_nearby_text, c.after.target_nearby_text) << c.name;
    EXPECT_EQ(steps[0].target_element_id, c.after.target_element_id) << c.name;
    EXPECT_EQ(steps[0], step_from(c.after)) << c.name << ": other fields changed";
    EXPECT_EQ(capture.texts(), c.log_lines) << c.name;
    for (auto const& line : capture.lines()) {
        EXPECT_EQ(line.level, log::Level::info) << c.name;
        EXPECT_EQ(line.target, "korivane_backend_lib::ai::types") << c.name;
    }
}

std::string cleaned_line(std::string_view ids)
{
    return "[sanitize] instruction cleaned (leaked ids: " + std::string(ids) + ")";
}
std::string recovered_id_line(int id)
{
    return "[sanitize] recovered target_element_id=" + std::to_string(id) + " from instruction prose";
}

TEST(SanitizeReply, CleansTheProse)
{
    for (auto const& c : std::vector<SanitizeCase> {
             { "emphasis and leaked id",
               { "Click **Save** (id: 12)." },
               { "Click Save.", {}, {}, 12 },
               { cleaned_line("[12]"), recovered_id_line(12) } },
             { "one id leaked twice",
               { "Press [ID 3] or [id:3]" },
               { "Press or", {}, {}, 3 },
               { cleaned_line("[3, 3]"), recovered_id_line(3) } },
             { "two different ids", { "(id 3) next to (id 7)" }, { "next to" }, { cleaned_line("[3, 7]") } },
             { "present id is kept",
               { "Click OK (id: 9)", {}, {}, 5 },
               { "Click OK", {}, {}, 5 },
               { cleaned_line("[9]") } },
             { "mixed brackets",
               { "Open (id 4] now" },
               { "Open now", {}, {}, 4 },
               { cleaned_line("[4]"), recovered_id_line(4) } },
             { "full-width brackets and colon",
               { "Open （ID：4） now" },
               { "Open now", {}, {}, 4 },
               { cleaned_line("[4]"), recovered_id_line(4) } },
             { "CJK brackets",
               { "Open 【id 4】 now" },
               { "Open now", {}, {}, 4 },
               { cleaned_line("[4]"), recovered_id_line(4) } },
             { "other separators and white space",
               { "A [ iD # 7 ] B ［id=7〕 C (id\u3000 7)" },
               { "A B C", {}, {}, 7 },
               { cleaned_line("[7, 7, 7]"), recovered_id_line(7) } },
             { "no brackets", { "Click id 4 now" }, { "Click id 4 now" }, {} },
             { "six digits", { "Click (id 123456) now" }, { "Click (id 123456) now" }, {} },
             { "full-width digits name no id",
               { "Click (id ４) now" },
               { "Click now" },
               { cleaned_line("[]") } },
             { "padding only", { " Click OK " }, { "Click OK" }, { cleaned_line("[]") } },
             { "underscores and inline code",
               { "Type `npm install` in __Terminal__" },
               { "Type npm install in Terminal" },
               { cleaned_line("[]") } },
             { "emphasis across lines stays", { "**Save\nnow**" }, { "**Save\nnow**" }, {} },
             { "run before a full stop", { "Done  \t." }, { "Done." }, { cleaned_line("[]") } },
             { "single tab before a mark", { "Done\t." }, { "Done\t." }, {} },
             { "spaces before each mark",
               { "Yes , then no ; ok !" },
               { "Yes, then no; ok!" },
               { cleaned_line("[]") } },
             { "clean text", { "Click Save." }, { "Click Save." }, {} },
         })
        expect_sanitized(c);
}

TEST(SanitizeReply, RecoversAnAnswerHeldInTheInstruction)
{
    std::string const fenced = "```json\n{\"steps\": [{\"instruction\": \"Click **File** (id: 2)\", "
                               "\"target_text\": \"File\", \"target_nearby_text\": \"Edit\"}]}\n```";
    std::string const recovered =
        "[sanitize] fenced-JSON instruction recovered (" + std::to_string(fenced.size()) + " chars → 22)";
    std::string const without_targets = "```\n{\"instruction\": \"Open the menu\"}\n```";
    std::string const recovered_without_targets = "[sanitize] fenced-JSON instruction recovered (" +
                                                  std::to_string(without_targets.size()) + " chars → 13)";
    std::string const stripped = "[sanitize] fenced block stripped (no inner instruction found)";
    for (auto const& c : std::vector<SanitizeCase> {
             { "targets filled when absent",
               { "  " + fenced + "\n" },
               { "Click File", "File", "Edit", 2 },
               { recovered, cleaned_line("[2]"), recovered_id_line(2) } },
             { "present targets kept",
               { fenced, "Save", "", 9 },
               { "Click File", "Save", "", 9 },
               { recovered, cleaned_line("[2]") } },
             { "blank target text refilled, blank nearby text kept",
               { fenced, " \t", " " },
               { "Click File", "File", " ", 2 },
               { recovered, cleaned_line("[2]"), recovered_id_line(2) } },
             { "blank target text without a key becomes absent",
               { without_targets, "  " },
               { "Open the menu" },
               { recovered_without_targets } },
             { "unfenced object",
               { "{\"instruction\": \"Say \\\"hi\\\"\"}" },
               { "Say \"hi\"" },
               { "[sanitize] fenced-JSON instruction recovered (29 chars → 8)" } },
             { "empty inner instruction",
               { "{\"instruction\": \"\"}" },
               { "" },
               { "[sanitize] fenced-JSON instruction recovered (19 chars → 0)" } },
             { "fenced null instruction",
               { "```json\n{\"instruction\": null}\n```" },
               { "{\"instruction\": null}" },
               { stripped } },
             { "fenced number instruction",
               { "Here:\n```json\n{\"instruction\": 5}```" },
               { "Here:\n \n{\"instruction\": 5}" },
               { stripped } },
             { "unfenced null instruction",
               { "{\"instruction\": null}" },
               { "{\"instruction\": null}" },
               {} },
             { "fence without the key", { "Run:\n```\nls -la\n```" }, { "Run:\n```\nls -la\n```" }, {} },
             { "brace without the key", { "{\"text\": \"x\"}" }, { "{\"text\": \"x\"}" }, {} },
             { "key but neither fence nor brace",
               { "Set \"instruction\": \"x\"" },
               { "Set \"instruction\": \"x\"" },
               {} },
         })
        expect_sanitized(c);
}

TEST(SanitizeReply, RepairsEveryStepInOrder)
{
    std::vector<GuidanceStep> steps { step_from({ "Click (id 1)" }), step_from({ "Then **Save**" }),
                                      step_from({ "Done" }) };
    log::CaptureScope capture;
    sanitize_reply(steps);
    EXPECT_EQ(steps[0].instruction, "Click");
    EXPECT_EQ(steps[0].target_element_id, 1u);
    EXPECT_EQ(steps[1].instruction, "Then Save");
    EXPECT_EQ(steps[2].instruction, "Done");
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string> { cleaned_line("[1]"), recovered_id_line(1), cleaned_line("[]") }));
}

TEST(SanitizeReply, RecoversFromAVeryLongFencedAnswer)
{
    std::string value;
    while (value.size() < (1u << 20))
        value += "Click the File menu. ";
    std::vector<GuidanceStep> steps { step_from({ "```json\n{\"instruction\": \"" + value + "\"}\n```" }) };
    sanitize_reply(steps);
    // The trailing space goes with the clean-up.
    EXPECT_EQ(steps[0].instruction, value.substr(0, value.size() - 1));
}

TEST(ExtractJsonStringField, FindsTheFirstStringValueOfTheKey)
{
    struct Case {
        std::string text;
        std::string field;
        std::optional<std::string> expected;
    };
    for (auto const& c : std::vector<Case> {
             { R"({"instruction": "Click File"})", "instruction", "Click File" },
             { "```json\n{\"steps\": [{\"instruction\" :\n  \"Open it\"}]}\n```", "instruction", "Open it" },
             { R"(text before "target_text":"Save" after)", "target_text", "Save" },
             { R"({"instruction": "first", "instruction": "second"})", "instruction", "first" },
             // Values that are not strings do not count; a later string value does.
             { R"({"instruction": null, "x": {"instruction": "later"}})", "instruction", "later" },
             { R"({"instruction": 5})", "instruction", std::nullopt },
             { R"({"instruction": {"text": "x"}})", "instruction", std::nullopt },
             // The key must be the whole quoted name.
             { R"({"instructions": "x"})", "instruction", std::nullopt },
             { R"({"instruction": "unterminated)", "instruction", std::nullopt },
             { R"({"instruction": "ends in \")", "instruction", std::nullopt },
             { R"({"instruction": ""})", "instruction", "" },
             // JSON escapes are decoded, surrogate pairs combined.
             { R"({"instruction": "Say \"hi\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00"})", "instruction",
               "Say \"hi\" \\ / \b\f\n\r\t \u00e9 \U0001F600" },
             // A literal that JSON does not accept gives nothing, even when a later one would do.
             { "{\"instruction\": \"two\nlines\"}", "instruction", std::nullopt },
             { "{\"instruction\": \"tab\there\"}", "instruction", std::nullopt },
             { R"({"instruction": "bad \q escape", "instruction": "ok"})", "instruction", std::nullopt },
             { R"({"instruction": "lone \ud83d surrogate"})", "instruction", std::nullopt },
             // Unicode white space around the colon.
             { "{\"instruction\"\u3000:\u00a0\"wide\"}", "instruction", "wide" },
         }) {
        EXPECT_EQ(extract_json_string_field(c.text, c.field), c.expected) << c.text;
    }
}

// The extraction reads the literal with an unrolled pattern so that long texts stay linear; on short
// texts it must find exactly what the plain reading `"(?:[^"\\]|\\.)*"` finds.
TEST(ExtractJsonStringField, AgreesWithThePlainLiteralPattern)
{
    auto plain = Regex::fixed(R"("instruction"\s*:\s*("(?:[^"\\]|\\.)*"))");
    for (std::string const text : {
             R"({"instruction": "a\"b\\"})",
             R"({"instruction": "a\\", "instruction": "b"})",
             "{\"instruction\": \"a\\\nb\", \"instruction\": \"c\"}",
             "{\"instruction\": \"line\\\u00e9\\\n\"}",
             R"("instruction":"\\\"" "instruction": "x")",
             R"("instruction": "unterminated \" "instruction": "y")",
             R"("instruction" : "" )",
             "\"instruction\":\n\t\"\u00e9\u3000\"",
             R"("instruction": 3, "instruction": "\q")",
         }) {
        auto expected = plain.captures(text);
        auto expected_value =
            expected ? nlohmann::json::parse(expected->str(1), nullptr, false) : nlohmann::json();
        std::optional<std::string> decoded;
        if (expected_value.is_string())
            decoded = expected_value.get<std::string>();
        EXPECT_EQ(extract_json_string_field(text, "instruction"), decoded) << text;
    }
}

TEST(ExtractJsonStringField, ReadsAVeryLongLiteral)
{
    std::string value;
    while (value.size() < (1u << 20))
        value += "Click the File menu. ";
    std::string escaped_value;
    while (escaped_value.size() < (1u << 20))
        escaped_value += "a\\\"b\\n";
    auto plain =
        extract_json_string_field("```json\n{\"instruction\": \"" + value + "\"}\n```", "instruction");
    EXPECT_EQ(plain, value);
    auto escaped = extract_json_string_field("{\"instruction\": \"" + escaped_value + "\"}", "instruction");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->size(), escaped_value.size() / 6 * 4);
}

} // namespace
} // namespace korivane
