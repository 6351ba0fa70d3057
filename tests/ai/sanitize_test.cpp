#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/sanitize.h"

namespace korivane {
namespace {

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
