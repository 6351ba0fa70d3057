/*
 * Checks a JSON layer that writes structs, enums and variants as text or as a generic value and
 * reads them back. Constexpr functions overloaded on json::Tag describe how a type maps to JSON,
 * and the tests hand plain objects to the json functions, which use those descriptions. Reading
 * goes two ways: straight from text, where errors carry a line and column, or through a parsed
 * generic value, where they carry no position. Many tests run the same input both ways, because
 * the two differ on repeated members and on which problem comes first. Errors are compared as
 * whole strings, so wording and columns are part of what is fixed here.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/independent_json.h"
#include "util/json/json.h"

namespace korivane {
namespace {

enum class Shade { light, dark_blue, deep_red };
// The tag parameter carries no data; its type alone picks the overload for Shade.
constexpr auto json_enum(json::Tag<Shade>)
{
    // Names pair with the enumerators by position, so dark_blue, the second one, is written
    // "dark-blue". Reordering either list without the other changes what is read and written.
    return json::enumeration<Shade>("light", "dark-blue", "deep-red");
}

struct Inner {
    std::int32_t x = 0;
    float weight = 0;
    bool operator==(Inner const&) const = default;
};
constexpr auto json_record(json::Tag<Inner>)
{
    // The name and the number of fields show up in errors: reading "[]" gives "expected struct
    // Inner with 2 elements". A required member must be present, while a plain field that is
    // missing keeps the default from the struct.
    return json::record("Inner", json::required("x", &Inner::x), json::field("weight", &Inner::weight));
}

struct Sample {
    std::string name;
    // The default is not zero, so a test can tell a kept default from a value that was merely
    // zeroed.
    std::uint32_t count = 7;
    std::optional<std::string> note;
    std::vector<std::int32_t> values;
    bool flag = false;
    bool operator==(Sample const&) const = default;
};
constexpr auto json_record(json::Tag<Sample>)
{
    // The order of this list matters in three places: the order in which members are written, the
    // position of values in the array form, and the count of 5 in the length error. Moving or
    // adding a field changes the expected strings below.
    return json::record("Sample", json::required("name", &Sample::name), json::field("count", &Sample::count),
                        json::field("note", &Sample::note), json::field("values", &Sample::values),
                        json::field("flag", &Sample::flag));
}

// Every kind of member, for the layouts.
struct Everything {
    std::string text;
    std::int64_t signed_number = 0;
    double ratio = 0;
    float score = 0;
    // An empty optional registered with json::field is written as null, unlike left_out below,
    // whose key disappears from the text.
    std::optional<Inner> absent_inner;
    std::optional<std::string> left_out;
    std::optional<std::string> kept;
    std::vector<Inner> inners;
    std::vector<std::string> empty_list;
    // A std::map iterates in key order, so the written order does not depend on how it was filled.
    std::map<std::string, std::uint64_t> counters;
    std::array<std::int32_t, 4> rect {};
    Shade shade = Shade::light;
    // Holds arbitrary JSON, so a reader has to build a whole generic value here instead of
    // matching a known type.
    json::Value extra;
    bool operator==(Everything const&) const = default;
};
constexpr auto json_record(json::Tag<Everything>)
{
    return json::record(
        "Everything", json::field("text", &Everything::text),
        json::field("signed_number", &Everything::signed_number), json::field("ratio", &Everything::ratio),
        json::field("score", &Everything::score), json::field("absent_inner", &Everything::absent_inner),
        json::left_out_when_absent("left_out", &Everything::left_out),
        json::left_out_when_absent("kept", &Everything::kept), json::field("inners", &Everything::inners),
        json::field("empty_list", &Everything::empty_list), json::field("counters", &Everything::counters),
        json::field("rect", &Everything::rect), json::field("shade", &Everything::shade),
        json::field("extra", &Everything::extra));
}

// Builds the one filled record that the layout and round-trip tests share. It leaves absent_inner,
// left_out and empty_list unset on purpose of contrast with their set neighbours, so a change here
// must be carried into the expected strings of several tests.
Everything sample_everything()
{
    Everything e;
    e.text = "say \"hi\"\t\x01";
    e.signed_number = -42;
    // A whole number in a double must keep its ".0" when written; otherwise it would come back as
    // an integer in a generic value.
    e.ratio = 500.0;
    // 0.9 has no exact float. The direct writers print the short "0.9", while the generic value
    // shows the widened 0.8999999761581421.
    e.score = 0.9f;
    e.kept = "here";
    e.inners = { Inner { 1, 0.95f }, Inner { -2, 1.0f } };
    // Filled with "b" before "a" to show that the output is sorted by key.
    e.counters = { { "b", 2 }, { "a", 1 } };
    e.rect = { -8, 0, 1936, 1048 };
    e.shade = Shade::dark_blue;
    e.extra = json::Value::object();
    return e;
}

// The key left_out is missing from the expected text while absent_inner stands there as null: the
// two ways of writing an empty optional, side by side.
TEST(JsonRecord, CompactLayoutFollowsTheFieldOrder)
{
    EXPECT_EQ(
        json::to_compact(sample_everything()),
        R"({"text":"say \"hi\"\t\u0001","signed_number":-42,"ratio":500.0,"score":0.9,"absent_inner":null,)"
        R"("kept":"here","inners":[{"x":1,"weight":0.95},{"x":-2,"weight":1.0}],"empty_list":[],)"
        R"("counters":{"a":1,"b":2},"rect":[-8,0,1936,1048],"shade":"dark-blue","extra":{}})");
}

// Each nesting level adds two spaces, and array elements get their own lines too. Empty containers
// stay closed on the same line, as "[]" and "{}".
TEST(JsonRecord, IndentedLayoutPutsEveryMemberOnItsOwnLine)
{
    EXPECT_EQ(json::to_indented(sample_everything()), R"({
  "text": "say \"hi\"\t\u0001",
  "signed_number": -42,
  "ratio": 500.0,
  "score": 0.9,
  "absent_inner": null,
  "kept": "here",
  "inners": [
    {
      "x": 1,
      "weight": 0.95
    },
    {
      "x": -2,
      "weight": 1.0
    }
  ],
  "empty_list": [],
  "counters": {
    "a": 1,
    "b": 2
  },
  "rect": [
    -8,
    0,
    1936,
    1048
  ],
  "shade": "dark-blue",
  "extra": {}
})");
}

// A generic value does not remember the field order or that a number came from a float. Keys
// therefore come out sorted, with "weight" before "x" inside inners, and 0.95f is stored as the
// double 0.949999988079071. left_out stays missing here as well.
TEST(JsonRecord, GenericValueSortsKeysAndWidensFloats)
{
    json::Value value = json::to_value(sample_everything());
    EXPECT_EQ(json::dump(value),
              R"({"absent_inner":null,"counters":{"a":1,"b":2},"empty_list":[],"extra":{},)"
              R"("inners":[{"weight":0.949999988079071,"x":1},{"weight":1.0,"x":-2}],"kept":"here",)"
              R"("ratio":500.0,"rect":[-8,0,1936,1048],"score":0.8999999761581421,"shade":"dark-blue",)"
              R"("signed_number":-42,"text":"say \"hi\"\t\u0001"})");
}

TEST(JsonRecord, WrittenTextsReadBackAndAnIndependentParserAcceptsThem)
{
    Everything e = sample_everything();
    Everything other;
    // The UTF-8 bytes of a dash, then a slash and a backslash. The hex escape ends at the slash
    // because "/" is not a hex digit.
    other.text = "\xE2\x80\x94/\\";
    other.ratio = 1e300;
    // JSON has no NaN, so this is written as null. That is why the loop further down reads back
    // only e: besides the null, NaN never equals itself and the comparison would fail.
    other.score = std::numeric_limits<float>::quiet_NaN();
    // The magnitude of this value, 9223372036854775808, does not fit a positive int64_t, so a
    // writer that negates first would overflow.
    other.signed_number = std::numeric_limits<std::int64_t>::min();
    std::vector<std::string> texts;
    // Two records in four forms each give eight texts, handed to the other parser in a single
    // call.
    for (auto const* record : { &e, &other }) {
        texts.push_back(json::to_compact(*record));
        texts.push_back(json::to_indented(*record));
        texts.push_back(json::dump(json::to_value(*record)));
        texts.push_back(json::dump(json::to_value(*record), json::Layout::indented));
    }
    EXPECT_TRUE(testing_support::independent_parser_accepts(texts));
    // Checks the spelling of a large exponent, with no "+" and no ".0", and the null written for
    // NaN.
    EXPECT_NE(json::to_compact(other).find(R"("ratio":1e300,"score":null,)"), std::string::npos);
    EXPECT_EQ(json::to_value(other)["score"], nullptr);

    for (auto const& text : { json::to_compact(e), json::to_indented(e) }) {
        auto back = json::from_text<Everything>(text);
        // Stops the test before the dereference below, which needs a value to be there.
        ASSERT_TRUE(back.has_value()) << back.error().render();
        EXPECT_EQ(*back, e);
    }
    // The float fields went to double and come back here. Every float is exact as a double, so
    // narrowing restores the same float and plain equality holds.
    auto from_value = json::from_value<Everything>(json::to_value(e));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().render();
    EXPECT_EQ(*from_value, e);
}

struct ReadCase {
    std::string text;
    std::string text_error;  // empty: reads
    std::string value_error; // from the same text parsed first; empty: reads
};

// Runs each case through both reading paths. An unexpected success fails too, since it yields an
// empty string where an error text was expected.
void expect_reads(std::vector<ReadCase> const& cases)
{
    for (auto const& c : cases) {
        auto from_text = json::from_text<Sample>(c.text);
        EXPECT_EQ(from_text ? std::string() : from_text.error().render(), c.text_error) << c.text;
        auto parsed = json::parse(c.text);
        // Text that is not JSON has no generic value to read from, so value_error is not looked at
        // for such cases, for example the one with trailing characters.
        if (!parsed)
            continue;
        auto from_value = json::from_value<Sample>(*parsed);
        EXPECT_EQ(from_value ? std::string() : from_value.error().render(), c.value_error) << c.text;
    }
}

// Pins the wording and the position of the first error. A wrong value is placed at its last
// character: in {"name":"a","count":4294967296} the number starts at column 21 and has 10 digits,
// which gives column 30. A missing field is known only at the closing brace, which is column 12 in
// {"count": 1}.
TEST(JsonRecord, ReadingNamesTheFirstProblem)
{
    // A repeated member fails from text but reads from a generic value, because parsing has
    // already merged the two. The number 4294967296 is 2^32, one more than a u32 holds. In the
    // last case "count" sorts before "name", so the generic path meets the bad count first.
    expect_reads({
        { R"({"name":"a"})", "", "" },
        { R"({"unknown":{"deep":[1,{"x":null}]},"name":"a"})", "", "" },
        { R"({"count": 1})", "missing field `name` at line 1 column 12", "missing field `name`" },
        // A repeated field is named where its key ends, before the ":".
        { R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", "" },
        { "{\"name\":\"a\",\n  \"name\" : \"b\"}", "duplicate field `name` at line 2 column 8", "" },
        { "{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11",
          "invalid type: integer `5`, expected a string" },
        { R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
          "invalid type: null, expected a string" },
        { R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22",
          "invalid value: integer `-1`, expected u32" },
        { R"({"name":"a","count":4294967296})",
          "invalid value: integer `4294967296`, expected u32 at line 1 column 30",
          "invalid value: integer `4294967296`, expected u32" },
        { R"({"name":"a","count":4.5})",
          "invalid type: floating point `4.5`, expected u32 at line 1 column 23",
          "invalid type: floating point `4.5`, expected u32" },
        { R"({"name":"a","count":10.0})",
          "invalid type: floating point `10.0`, expected u32 at line 1 column 24",
          "invalid type: floating point `10.0`, expected u32" },
        { R"({"name":"a","count":"4"})", "invalid type: string \"4\", expected u32 at line 1 column 23",
          "invalid type: string \"4\", expected u32" },
        { R"({"name":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20",
          "invalid type: integer `1`, expected a boolean" },
        { R"({"name":"a","values":{}})", "invalid type: map, expected a sequence at line 1 column 21",
          "invalid type: map, expected a sequence" },
        { R"({"name":"a","values":[1,"x"]})", "invalid type: string \"x\", expected i32 at line 1 column 27",
          "invalid type: string \"x\", expected i32" },
        { R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1",
          "invalid type: integer `5`, expected struct Sample" },
        { R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct Sample at line 1 column 6",
          "invalid type: string \"a\\\"b\", expected struct Sample" },
        { R"(null)", "invalid type: null, expected struct Sample at line 1 column 4",
          "invalid type: null, expected struct Sample" },
        // An unknown member is skipped, but must still be JSON.
        { R"({"name":"a","other":"unterminated})", "EOF while parsing a string at line 1 column 34", "" },
        { R"({"name":"a"} trailing)", "trailing characters at line 1 column 14", "" },
        // Text reports problems in the order of the text, a generic value in the order of its keys.
        { R"({"name":5,"count":"x"})", "invalid type: integer `5`, expected a string at line 1 column 9",
          "invalid type: string \"x\", expected u32" },
    });
}

TEST(JsonRecord, MissingMembersKeepDefaultsAndNullIsAbsent)
{
    auto read = json::from_text<Sample>(R"({"note":null,"name":"n"})");
    ASSERT_TRUE(read.has_value());
    // count stays 7 and values stays empty because neither is in the text; the explicit null for
    // note gives the same empty optional as a missing one.
    EXPECT_EQ(*read, (Sample { "n", 7, std::nullopt, {}, false }));

    // The writer omits the key when left_out is empty, but the reader must still accept it spelled
    // out as null.
    auto left_out = json::from_text<Everything>(R"({"left_out":null,"kept":"k"})");
    ASSERT_TRUE(left_out.has_value());
    EXPECT_FALSE(left_out->left_out.has_value());
    EXPECT_EQ(left_out->kept, "k");
    EXPECT_EQ(left_out->shade, Shade::light);
}

// A struct may also be read from an array, matched by position. Members after the required ones
// may be cut off at the end, so ["a"] reads and [] does not. With a sixth element the text reader
// stops at the comma in column 20, where it wanted "]", while the generic path knows the whole
// length and reports 6.
TEST(JsonRecord, ArrayFormListsValuesInFieldOrder)
{
    expect_reads({
        { R"(["a"])", "", "" },
        { R"(["a",1,"n",[2],true])", "", "" },
        { R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2",
          "invalid length 0, expected struct Sample with 5 elements" },
        { R"(["a",1,"n",[2],true,0])", "trailing characters at line 1 column 20",
          "invalid length 6, expected fewer elements in array" },
        { R"([5])", "invalid type: integer `5`, expected a string at line 1 column 2",
          "invalid type: integer `5`, expected a string" },
    });
    auto read = json::from_text<Sample>(R"(["a",1,"n",[2],true])");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (Sample { "a", 1, "n", { 2 }, true }));

    auto inner = json::from_text<Inner>("[]");
    EXPECT_EQ(inner.error().render(),
              "invalid length 0, expected struct Inner with 2 elements at line 1 column 2");
}

// A float field cannot hold infinity: it would be written back as null, and the file could no longer
// be read. So a number that rounds past the float range is refused like one past the double range.
TEST(JsonRecord, FloatsPastTheFloatRangeAreRefused)
{
    // The largest finite float, just under 2^128.
    constexpr float MAX = std::numeric_limits<float>::max();
    struct Case {
        std::string number;
        std::optional<float> expected; // nothing: refused
    };
    // The limit applies only at the large end: 1e-50 is too small for a float and quietly becomes
    // 0 instead of being refused.
    for (auto const& c : std::vector<Case> {
             { "3.4028234663852886e38", MAX },
             // Still rounds down to the largest float.
             { "3.40282356779733e38", MAX },
             { "-3.40282356779733e38", -MAX },
             // Halfway to 2^128 and beyond: rounding to nearest would give infinity.
             { "3.4028235677973366e38", std::nullopt },
             { "1e39", std::nullopt },
             { "-1e300", std::nullopt },
             { "1e-50", 0.0f },
             { "0.95", 0.95f },
         }) {
        auto const text = R"({"x":1,"weight":)" + c.number + "}";
        auto read = json::from_text<Inner>(text);
        auto parsed = json::parse(text);
        // Parsing must succeed even for the refused numbers, since 1e39 and -1e300 fit a double.
        // The refusal comes only when the value is narrowed to the float member.
        ASSERT_TRUE(parsed.has_value()) << c.number;
        auto from_value = json::from_value<Inner>(*parsed);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.number << ": " << read.error().render();
            // Exact comparison is intended: both paths must land on the very float that the
            // compiler makes of the literal.
            EXPECT_EQ(read->weight, *c.expected) << c.number;
            ASSERT_TRUE(from_value.has_value()) << c.number << ": " << from_value.error().render();
            EXPECT_EQ(from_value->weight, *c.expected) << c.number;
        } else {
            ASSERT_FALSE(read.has_value()) << c.number;
            // The text before the number, {"x":1,"weight":, is 16 characters long, so the error
            // sits on the last character of the number. For 1e39 that is column 20.
            EXPECT_EQ(read.error().render(),
                      fmt::format("number out of range at line 1 column {}", 16 + c.number.size()))
                << c.number;
            ASSERT_FALSE(from_value.has_value()) << c.number;
            EXPECT_EQ(from_value.error().render(), "number out of range") << c.number;
        }
    }
}

// A std::array has no way to show missing elements, so both shorter and longer input is refused.
// 2147483648 is 2^31, one past the i32 range; there the length is right and the error names the
// element instead.
TEST(JsonRecord, FixedArraysNeedExactlyTheirLength)
{
    using Rect = std::array<std::int32_t, 4>;
    struct Case {
        std::string text;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { "[1,2,3,4]", "" },
             { "[1,2,3]", "invalid length 3, expected an array of length 4" },
             { "[1,2,3,4,5]", "invalid length 5, expected an array of length 4" },
             { "[1,2,3,2147483648]", "invalid value: integer `2147483648`, expected i32" },
             { "{}", "invalid type: map, expected an array of length 4" },
         }) {
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed.has_value());
        auto read = json::from_value<Rect>(*parsed);
        EXPECT_EQ(read ? std::string() : read.error().render(), c.error) << c.text;
    }
}

// A variant may be given as a string or as an object with that name as its single key and null as
// its value. Blanks around the JSON are skipped, but blanks and case inside the string count. A
// second key is refused at column 25, right after it, before its value is read.
TEST(JsonEnum, WireNamesAreExactAndUnknownOnesAreListed)
{
    EXPECT_EQ(json::wire_name(Shade::dark_blue), "dark-blue");
    // An enum may stand alone as the whole document, not just as a member.
    EXPECT_EQ(json::to_compact(Shade::deep_red), "\"deep-red\"");
    struct Case {
        std::string text;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { R"("dark-blue")", "" },
             { R"( {"light":null} )", "" },
             { R"("Light")", "unknown variant `Light`, expected one of `light`, `dark-blue`, `deep-red` at "
                             "line 1 column 7" },
             { R"(" light")", "unknown variant ` light`, expected one of `light`, `dark-blue`, `deep-red` at "
                              "line 1 column 8" },
             { R"(3)", "invalid type: integer `3`, expected variant identifier at line 1 column 1" },
             { R"({"light":1})", "invalid type: integer `1`, expected unit at line 1 column 10" },
             { R"({})", "invalid value: map, expected map with a single key at line 1 column 2" },
             { R"({"light":null,"deep-red":null})",
               "invalid value: map, expected map with a single key at line 1 column 25" },
         }) {
        auto read = json::from_text<Shade>(c.text);
        EXPECT_EQ(read ? std::string() : read.error().render(), c.error) << c.text;
    }
    // Works on a bare name and not on JSON, so the error has no position. A prefix such as "deep"
    // does not match "deep-red".
    EXPECT_EQ(json::parse_wire_name<Shade>("deep").error().render(),
              "unknown variant `deep`, expected one of `light`, `dark-blue`, `deep-red`");
}

// A reading error may quote a secret sent in the wrong place; the form for logs keeps what went
// wrong and where, but none of the values.
TEST(JsonReadingErrors, TheFormForLogsKeepsKindsAndNamesButNoValue)
{
    struct Case {
        std::string text;
        std::string for_logs;
    };
    // The found values contain quotes, backslashes and a backtick, so cutting the message at the
    // first quote would leave part of a value behind. Field names, expected types and positions
    // stay.
    for (auto const& c : std::vector<Case> {
             { R"({"name":"a","count":"sk-1\"x`y"})",
               "invalid type: string, expected u32 at line 1 column 31" },
             { R"({"name":"a","values":[1,"sk-2\\"]})",
               "invalid type: string, expected i32 at line 1 column 32" },
             { R"("sk-3\n")", "invalid type: string, expected struct Sample at line 1 column 8" },
             { R"({"name":1234})", "invalid type: integer, expected a string at line 1 column 12" },
             { R"({"name":-1234})", "invalid type: integer, expected a string at line 1 column 13" },
             { R"({"name":12.5})", "invalid type: floating point, expected a string at line 1 column 12" },
             { R"({"name":true})", "invalid type: boolean, expected a string at line 1 column 12" },
             { R"({"name":"a","count":-1234})", "invalid value: integer, expected u32 at line 1 column 25" },
             { R"({"count":1})", "missing field `name` at line 1 column 11" },
             { R"({"name":"a","name":"sk-4"})", "duplicate field `name` at line 1 column 18" },
         }) {
        auto const read = json::from_text<Sample>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(json::without_found_values(read.error().render()), c.for_logs) << c.text;
    }
    // The first value contains a backtick followed by a comma, just like the end of the quoted
    // name in the message itself. In the second the key of the object is the unknown name and must
    // go as well.
    for (auto const& [text, for_logs] : std::vector<std::pair<std::string, std::string>> {
             { R"("sk-5`, x")", "unknown variant, expected one of `light`, `dark-blue`, `deep-red` at line 1 "
                                "column 10" },
             { R"({"sk-6":null})",
               "unknown variant, expected one of `light`, `dark-blue`, `deep-red` at line 1 "
               "column 8" },
         }) {
        auto const read = json::from_text<Shade>(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(json::without_found_values(read.error().render()), for_logs) << text;
    }
    // Values of any length (a whole file pasted into a field), each left out whole.
    std::string const long_value(4 << 20, 'k');
    // Drops the position, which would depend on the length of the pasted value, so that the fixed
    // part can be compared.
    auto const for_logs = [](auto const& read) {
        auto const text = json::without_found_values(read.error().render());
        return text.substr(0, text.find(" at line"));
    };
    // The value starts with an escaped quote and an escaped backslash, so the long case has to get
    // past escapes too.
    EXPECT_EQ(for_logs(json::from_text<Sample>(R"({"name":"a","count":"sk-\"\\)" + long_value + R"("})")),
              "invalid type: string, expected u32");
    EXPECT_EQ(for_logs(json::from_text<Shade>(R"("sk-)" + long_value + R"(")")),
              "unknown variant, expected one of `light`, `dark-blue`, `deep-red`");
}

// A tagged union with a variant without members.
struct Circle {
    std::uint32_t radius = 0;
    bool operator==(Circle const&) const = default;
};
struct Square {
    std::array<std::int32_t, 4> corners {};
    std::optional<std::array<std::int32_t, 4>> accepted;
    bool operator==(Square const&) const = default;
};
struct Nothing {
    bool operator==(Nothing const&) const = default;
};
using Shape = std::variant<Circle, Square, Nothing>;

constexpr auto json_record(json::Tag<Circle>)
{
    // The name serves error messages; the tag value "circle" is given separately in json_union.
    return json::struct_variant("Shape::Circle", json::required("radius", &Circle::radius));
}
constexpr auto json_record(json::Tag<Square>)
{
    return json::struct_variant("Shape::Square", json::required("corners", &Square::corners),
                                json::field("accepted", &Square::accepted));
}
constexpr auto json_record(json::Tag<Nothing>)
{
    // With no member pointers to deduce the struct from, the type must be named explicitly.
    return json::struct_variant<Nothing>("Shape::Nothing");
}
constexpr auto json_union(json::Tag<Shape>)
{
    // "kind" is the key that holds the tag, "Shape" the name used in errors, and the rest are tag
    // values in the order of the alternatives in the std::variant. Reordering Shape alone would
    // attach the wrong tags.
    return json::tagged_union<Shape>("kind", "Shape", "circle", "square", "nothing");
}

TEST(JsonTaggedUnion, TagIsWrittenFirst)
{
    EXPECT_EQ(json::to_compact(Shape(Circle { 5 })), R"({"kind":"circle","radius":5})");
    // accepted is a plain field, so it is written as null inside a variant as well.
    EXPECT_EQ(json::to_compact(Shape(Square { { 1, 2, 3, 4 }, std::nullopt })),
              R"({"kind":"square","corners":[1,2,3,4],"accepted":null})");
    EXPECT_EQ(json::to_compact(Shape(Nothing {})), R"({"kind":"nothing"})");
    EXPECT_EQ(json::to_indented(Shape(Nothing {})), "{\n  \"kind\": \"nothing\"\n}");
    EXPECT_EQ(json::to_indented(Shape(Circle { 5 })), "{\n  \"kind\": \"circle\",\n  \"radius\": 5\n}");
}

// Members may come before the tag, when their types are not yet known. The columns show the
// effect: errors about the tag point at the tag, but errors about other members point at the end
// of the object. In {"kind":"circle","radius":"5"} the bad string ends at column 29 and the error
// says 30.
TEST(JsonTaggedUnion, TagMayStandAnywhere)
{
    struct Case {
        std::string text;
        std::optional<Shape> shape;
        std::string text_error;
        std::string value_error;
    };
    for (auto const& c : std::vector<Case> {
             { R"({"radius":5,"kind":"circle"})", Circle { 5 }, "", "" },
             { R"({"kind":"nothing","radius":5,"x":[1]})", Nothing {}, "", "" },
             { R"({"corners":[1,2,3,4],"kind":"square","accepted":[5,6,7,8]})",
               Square { { 1, 2, 3, 4 }, std::array<std::int32_t, 4> { 5, 6, 7, 8 } }, "", "" },
             { R"({"radius":5})", std::nullopt, "missing field `kind` at line 1 column 12",
               "missing field `kind`" },
             { R"({"kind":"circle"})", std::nullopt, "missing field `radius` at line 1 column 17",
               "missing field `radius`" },
             { R"({"kind":"Circle","radius":5})", std::nullopt,
               "unknown variant `Circle`, expected one of `circle`, `square`, `nothing` at line 1 column 16",
               "unknown variant `Circle`, expected one of `circle`, `square`, `nothing`" },
             { R"({"kind":"circle","radius":5,"kind":"circle"})", std::nullopt,
               "duplicate field `kind` at line 1 column 34", "" },
             { R"({"kind":"circle","radius":5,"radius":6})", std::nullopt,
               "duplicate field `radius` at line 1 column 39", "" },
             { R"({"kind":7})", std::nullopt,
               "invalid type: integer `7`, expected variant identifier at line 1 column 9",
               "invalid type: integer `7`, expected variant identifier" },
             { R"({"kind":"square","corners":[1,2,3]})", std::nullopt,
               "invalid length 3, expected an array of length 4 at line 1 column 35",
               "invalid length 3, expected an array of length 4" },
             { R"([])", std::nullopt,
               "invalid type: sequence, expected internally tagged enum Shape at line 1 column 0",
               "invalid type: sequence, expected internally tagged enum Shape" },
             { R"({"kind":"circle","radius":"5"})", std::nullopt,
               "invalid type: string \"5\", expected u32 at line 1 column 30",
               "invalid type: string \"5\", expected u32" },
         }) {
        auto read = json::from_text<Shape>(c.text);
        EXPECT_EQ(read ? std::string() : read.error().render(), c.text_error) << c.text;
        // Skipped when the read failed, since the comparison of error texts above has already
        // reported that.
        if (read && c.shape) {
            EXPECT_EQ(*read, *c.shape) << c.text;
        }
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed.has_value());
        auto from_value = json::from_value<Shape>(*parsed);
        std::string expected_value_error = c.value_error;
        if (c.text_error.starts_with("duplicate"))
            expected_value_error = ""; // the generic value kept the last one
        EXPECT_EQ(from_value ? std::string() : from_value.error().render(), expected_value_error) << c.text;
    }
}

// Reading stops at a fixed nesting depth, long before the 200000 levels in the text. The 19
// characters before the first bracket plus 127 brackets give column 146: together with the outer
// object, the container at level 128 is refused. Skipped members and generic values meet the same
// limit.
TEST(JsonHostileInput, DeepOrHugeValuesFailOrReadWithoutExhaustingTheStack)
{
    std::string deep_unknown = R"({"name":"a","skip":)" + std::string(200000, '[');
    EXPECT_EQ(json::from_text<Sample>(deep_unknown).error().render(),
              "recursion limit exceeded at line 1 column 146");
    // Braces fail sooner than brackets: the first "{" at column 21 opens an object, and the
    // second, at column 22, stands where a key must be.
    std::string deep_any = R"({"text":"a","extra":)" + std::string(200000, '{');
    EXPECT_EQ(json::from_text<Everything>(deep_any).error().render(),
              "key must be a string at line 1 column 22");
    std::string deep_any_arrays = R"({"extra":)" + std::string(200000, '[');
    EXPECT_EQ(json::from_text<Everything>(deep_any_arrays).error().render(),
              "recursion limit exceeded at line 1 column 136");

    // The limit is on depth and not on size, so a flat list of 200000 numbers must read
    // completely.
    std::string many_values = R"({"name":"a","values":[)";
    for (int i = 0; i < 200000; ++i)
        many_values += i ? ",1" : "1";
    many_values += "]}";
    auto read = json::from_text<Sample>(many_values);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->values.size(), 200000u);
}

} // namespace
} // namespace korivane
