/*
 * Fixes what the JSON reader accepts, how it classes the values it reads and the exact wording and
 * position of its errors. Bad input goes through a helper that turns either outcome into a string,
 * while good input is parsed, checked for success and only then inspected. The remaining tests
 * cover the nesting limit, reading one value from the front of a longer text, and large inputs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/json/json.h"

namespace korivane {
namespace {

// Input that parses when it should fail gives `<read>`, so the mismatch shows in the comparison
// and error() is not called on a success.
std::string parse_error(std::string_view text)
{
    auto parsed = json::parse(text);
    return parsed ? std::string("<read>") : parsed.error().render();
}

// Lines and columns count from 1, and the column is that of the byte where reading failed. For
// `[1,]` that is the bracket at 4, not the comma. At the end of the text it is the last byte read,
// hence column 0 for empty input. A raw newline inside a string still belongs to the line it ends.
// Form feed and the no-break space do not count as whitespace.
TEST(JsonReader, SyntaxIsStrictAndErrorsNameLineAndColumn)
{
    struct Case {
        std::string text;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { "", "EOF while parsing a value at line 1 column 0" },
             { "   \n  ", "EOF while parsing a value at line 2 column 2" },
             { "{} x", "trailing characters at line 1 column 4" },
             { "{}\n\n  x", "trailing characters at line 3 column 3" },
             { "[1,]", "trailing comma at line 1 column 4" },
             { "{\"a\":1,}", "trailing comma at line 1 column 8" },
             { "// note\n{}", "expected value at line 1 column 1" },
             { "/* note */ {}", "expected value at line 1 column 1" },
             { "{'a':1}", "key must be a string at line 1 column 2" },
             { "{a:1}", "key must be a string at line 1 column 2" },
             { "['a']", "expected value at line 1 column 2" },
             { "[1 2]", "expected `,` or `]` at line 1 column 4" },
             { "{\"a\" 1}", "expected `:` at line 1 column 6" },
             { "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8" },
             { "\"tab\there\"",
               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5" },
             { "\"line\nbreak\"",
               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6" },
             { "\f{}", "expected value at line 1 column 1" },
             { "\xC2\xA0{}", "expected value at line 1 column 1" },
             { "[01]", "invalid number at line 1 column 3" },
             { "[-]", "invalid number at line 1 column 3" },
             { "[1.]", "invalid number at line 1 column 4" },
             { "[.5]", "expected value at line 1 column 2" },
             { "[1e]", "invalid number at line 1 column 4" },
             { "[+1]", "expected value at line 1 column 2" },
             { "1e400", "number out of range at line 1 column 5" },
             { "[nul]", "expected ident at line 1 column 5" },
             { "[True]", "expected value at line 1 column 2" },
             { "\"\\x\"", "invalid escape at line 1 column 3" },
             { "\"\\u12G4\"", "invalid escape at line 1 column 6" },
             { "\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7" },
             { "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13" },
             { "\"\\udc00\"", "invalid unicode code point at line 1 column 7" },
             { "\"bad \xFF\"", "invalid unicode code point at line 1 column 6" },
             { "\"open", "EOF while parsing a string at line 1 column 5" },
             { "[1", "EOF while parsing a list at line 1 column 2" },
             { "{\"a\":1", "EOF while parsing an object at line 1 column 6" },
             { "{\"a\"", "EOF while parsing an object at line 1 column 4" },
             { "NaN", "expected value at line 1 column 1" },
         })
        EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// A fraction or exponent makes a float even when the value is whole, as in 2.0 and 1.2e1. Other
// numbers stay integers while they fit in 64 bits: 18446744073709551615 is the largest unsigned
// one, and one more becomes a float. Too small an exponent rounds to zero and keeps its sign,
// whereas 1e400 is an error. For a repeated key the last value wins.
TEST(JsonReader, ValuesAreClassedAsTheTextWritesThem)
{
    struct Case {
        std::string text;
        json::Value::value_t type;
        std::string dumped;
    };
    using T = json::Value::value_t;
    for (auto const& c : std::vector<Case> {
             { "0", T::number_unsigned, "0" },
             { "-0", T::number_unsigned, "0" },
             { "18446744073709551615", T::number_unsigned, "18446744073709551615" },
             { "18446744073709551616", T::number_float, "1.8446744073709552e19" },
             { "-9223372036854775808", T::number_integer, "-9223372036854775808" },
             { "-9223372036854775809", T::number_float, "-9.223372036854776e18" },
             { "2.0", T::number_float, "2.0" },
             { "1.2e1", T::number_float, "12.0" },
             { "1E-400", T::number_float, "0.0" },
             { "-1e-400", T::number_float, "-0.0" },
             { " \t\r\n true \n", T::boolean, "true" },
             { "\"\\u00e9\\ud83d\\ude00\\/\\b\"", T::string, "\"\xC3\xA9\xF0\x9F\x98\x80/\\b\"" },
             { "{\"b\":1,\"a\":2,\"b\":3}", T::object, "{\"a\":2,\"b\":3}" },
         }) {
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().render();
        // The dumped text alone cannot tell a signed integer from an unsigned one, so the type is
        // compared separately.
        EXPECT_EQ(parsed->type(), c.type) << c.text;
        EXPECT_EQ(json::dump(*parsed), c.dumped) << c.text;
    }
}

TEST(JsonReader, NestingStopsAtTheRecursionLimit)
{
    auto nested = [](std::size_t depth, char open, char close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open == '[' ? "[" : "{\"k\":";
        // Arrays may be empty at the innermost level, but the last `"k":` needs a value, so
        // objects get a 0.
        text += open == '[' ? "" : "0";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    EXPECT_TRUE(json::parse(nested(127, '[', ']')).has_value());
    EXPECT_TRUE(json::parse(nested(127, '{', '}')).has_value());
    EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    // Each level opens with the five characters `{"k":`, so 127 levels take 635 columns and the
    // 128th brace, the one refused, stands at 636.
    EXPECT_EQ(parse_error(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
    // Hostile depth fails at the limit instead of exhausting the stack.
    EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, FirstValueIgnoresWhatFollows)
{
    // The result has two layers: the outer one tells success from a syntax error, the inner one
    // whether there was a value at all. json::parse would reject the same text for its trailing
    // characters.
    auto first = json::first_from_text<json::Value>("  {\"a\":1} and then some prose");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(json::dump(**first), "{\"a\":1}");

    // Blank text counts as success without a value here, while json::parse reports an EOF error
    // for it.
    for (auto blank : { "", " \n\t\r " }) {
        auto nothing = json::first_from_text<json::Value>(blank);
        ASSERT_TRUE(nothing.has_value());
        EXPECT_FALSE(nothing->has_value());
    }
    // Only text after the value is ignored; a fault within it still fails. The column counts the
    // two leading spaces, so the `1` is at 8, not 6.
    auto broken = json::first_from_text<json::Value>("  {\"a\" 1}");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().render(), "expected `:` at line 1 column 8");
}

TEST(JsonReader, LargeInputsReadInOnePass)
{
    // A megabyte string, a hundred thousand members and a long run of escapes all read; the
    // reader never goes back over what it has read.
    std::string long_text = "\"" + std::string(1 << 20, 'x') + "\"";
    auto text = json::parse(long_text);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->get_ref<std::string const&>().size(), 1u << 20);

    std::string members = "{";
    // Builds `"k0":[0],"k1":[1]` and so on, with a comma before each member but the first. The
    // keys must differ, since repeated ones would merge and lower the size checked below.
    for (int i = 0; i < 100000; ++i)
        members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    members += "}";
    auto object = json::parse(members);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->size(), 100000u);

    std::string escapes = "\"";
    for (int i = 0; i < 100000; ++i)
        escapes += "\\n\\u00e9";
    escapes += "\"";
    auto escaped = json::parse(escapes);
    ASSERT_TRUE(escaped.has_value());
    // Each round adds a newline, one byte, and U+00E9, two bytes in UTF-8, so 100000 rounds decode
    // to 300000 bytes.
    EXPECT_EQ(escaped->get_ref<std::string const&>().size(), 300000u);
}

} // namespace
} // namespace korivane
