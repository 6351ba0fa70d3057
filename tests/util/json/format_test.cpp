/*
 * Pins the exact text the JSON writer gives for numbers, strings and whole values, mostly as
 * tables of an input and its expected output. Numbers and strings are checked through their own
 * functions first, then inside dumped documents, which use the same forms. Reading the text back
 * with json::parse and with a second parser confirms that it can be read, not just compared.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/independent_json.h"
#include "util/json/json.h"

namespace korivane {
namespace {

// The switch to an exponent depends on size: 1e15 is written out in full but 1e16 is not, and
// 0.00001 stays plain while 1e-6 does not. The added `.0` keeps 500.0 from reading back as an
// integer, and NaN and the infinities become null because JSON has no number for them.
TEST(JsonNumbers, DoublesUseTheShortestTextAndKeepAFractionWhenWhole)
{
    struct Case {
        double value;
        char const* text;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    for (auto const& c : std::vector<Case> {
             { 500.0, "500.0" },
             { 0.0, "0.0" },
             { -0.0, "-0.0" },
             { 120.0, "120.0" },
             { -3.0, "-3.0" },
             { 0.1, "0.1" },
             { 1.5, "1.5" },
             { 123.456, "123.456" },
             { 0.8999999761581421, "0.8999999761581421" },
             { 1e15, "1000000000000000.0" },
             { 1e16, "1e16" },
             { 1.2345678901234568e17, "1.2345678901234568e17" },
             { 0.00001, "0.00001" },
             { 0.000012, "0.000012" },
             { 1e-6, "1e-6" },
             { 1.5e-7, "1.5e-7" },
             { 1.7976931348623157e308, "1.7976931348623157e308" },
             { 5e-324, "5e-324" },
             { nan, "null" },
             { inf, "null" },
             { -inf, "null" },
         })
        EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;
}

// 0.9f must print as 0.9; widened to double first, it would give 0.8999999761581421, a row of the
// table above. The exponent limits differ from those for doubles too: 1e13f already takes one, and
// 1e-6f does not.
TEST(JsonNumbers, FloatsUseTheShortestTextOfTheirOwnWidth)
{
    struct Case {
        float value;
        char const* text;
    };
    for (auto const& c : std::vector<Case> {
             { 0.9f, "0.9" },
             { 0.95f, "0.95" },
             { 1.0f, "1.0" },
             { 100.0f, "100.0" },
             { -0.5f, "-0.5" },
             { 1e12f, "1000000000000.0" },
             { 1e13f, "1e13" },
             { 1e-6f, "0.000001" },
             { 1e-7f, "1e-7" },
             { 3.4028235e38f, "3.4028235e38" },
             { std::numeric_limits<float>::quiet_NaN(), "null" },
             { std::numeric_limits<float>::infinity(), "null" },
         })
        EXPECT_EQ(json::format_f32(c.value), c.text) << c.text;
}

TEST(JsonNumbers, EveryWrittenDoubleReadsBackToTheSameBits)
{
    std::mt19937_64 random(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns spread over the whole exponent range, tiny and huge values alike,
        // and the fixed seed repeats the same sequence on each run.
        std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaN are written as null, which would not read back as a number.
        if (!std::isfinite(value))
            continue;
        std::string text = json::format_f64(value);
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().render();
        EXPECT_EQ(parsed->get<double>(), value) << text;
        if (texts.size() < 200)
            texts.push_back(text);
    }
    EXPECT_TRUE(testing_support::independent_parser_accepts(texts));
}

// Slash and 0x7f pass through unescaped. The cut sequence E2 80 yields one U+FFFD, but ED A0 80
// yields three, because A0 cannot follow ED and the bytes are then replaced separately.
TEST(JsonStrings, OnlyQuotesBackslashesAndControlCharactersAreEscaped)
{
    struct Case {
        std::string text;
        std::string written;
    };
    for (auto const& c : std::vector<Case> {
             { "plain", "\"plain\"" },
             { "tab\there \"quoted\" \x01", "\"tab\\there \\\"quoted\\\" \\u0001\"" },
             { "back\\slash/solidus", "\"back\\\\slash/solidus\"" },
             { "\b\f\n\r", "\"\\b\\f\\n\\r\"" },
             { std::string("nul\0end", 7), "\"nul\\u0000end\"" },
             { "\x1f\x7f", "\"\\u001f\x7f\"" },
             { "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\"" },
             // Bytes that are not UTF-8 become U+FFFD so that the output stays JSON.
             { "bad\xFF!", "\"bad\xEF\xBF\xBD!\"" },
             { "cut\xE2\x80", "\"cut\xEF\xBF\xBD\"" },
             { "surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
         })
        EXPECT_EQ(json::quoted(c.text), c.written) << c.written;
}

// Unlike json::quoted, this form also escapes 0x7f and U+0085, and it writes code points in braces
// without leading zeros, so its output is not always valid JSON.
TEST(JsonStrings, MessageQuotingEscapesLikeADebugForm)
{
    EXPECT_EQ(json::quoted_for_message("a\"b\\c\nd\te\r\x01\x7f\xC2\x85 \xC3\xA9"),
              "\"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}\\u{85} \xC3\xA9\"");
}

TEST(JsonDump, GenericValuesUseTheSameFormsInBothLayouts)
{
    // Keys come out sorted whatever their order here: zeta is listed first and written last.
    json::Value value = {
        { "zeta", 500.0 },
        { "alpha", { 1, -2, 3.5 } },
        { "empty_list", json::Value::array() },
        { "empty_map", json::Value::object() },
        { "text", "tab\t/" },
        { "nested", { { "b", nullptr }, { "a", true } } },
    };
    EXPECT_EQ(
        json::dump(value),
        R"({"alpha":[1,-2,3.5],"empty_list":[],"empty_map":{},"nested":{"a":true,"b":null},"text":"tab\t/","zeta":500.0})");
    EXPECT_EQ(json::dump(value, json::Layout::indented), R"({
  "alpha": [
    1,
    -2,
    3.5
  ],
  "empty_list": [],
  "empty_map": {},
  "nested": {
    "a": true,
    "b": null
  },
  "text": "tab\t/",
  "zeta": 500.0
})");
    EXPECT_EQ(json::dump(json::Value::array()), "[]");
    EXPECT_EQ(json::dump(json::Value(1e300)), "1e300");
    EXPECT_TRUE(testing_support::independent_parser_accepts(
        { json::dump(value), json::dump(value, json::Layout::indented), json::dump(json::Value(1e300)) }));
}

TEST(JsonDump, AVeryDeepGenericValueIsWrittenWithoutRecursion)
{
    json::Value deep = json::Value::array();
    json::Value* innermost = &deep;
    // Built by hand because json::parse refuses more than 127 levels. Only the innermost array
    // grows, so the pointer into its parent stays valid.
    for (int i = 0; i < 100000; ++i) {
        innermost->push_back(json::Value::array());
        innermost = &innermost->back();
    }
    std::string text = json::dump(deep);
    // 100000 nested arrays plus the outer one give 100001 bracket pairs, 200002 characters.
    EXPECT_EQ(text.size(), 2u * 100001u);
    EXPECT_EQ(text.substr(0, 3), "[[[");
}

} // namespace
} // namespace korivane
