/*
 * Checks the readers that turn a body arriving in arbitrary pieces into whole lines or JSON
 * values. A ScriptedStream plays the pieces against a ManualClock, and read_all drains a reader
 * into a vector. The last test calls next itself, to see how a deadline and a stream error come
 * through.
 */
#include <gtest/gtest.h>

#include "support/scripted_stream.h"
#include "util/ndjson.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::pieces;
using test::ScriptedStream;

// Collects items for as long as next yields an Item; any other alternative ends the loop. No
// deadline is passed, so none can cut the reading short. An error fails the test and returns what
// was read up to then.
template<typename Reader, typename Item>
std::vector<Item> read_all(std::vector<std::string> const& body)
{
    ManualClock clock;
    ScriptedStream<std::string> source(clock, pieces(body));
    Reader reader(source);
    std::vector<Item> items;
    for (;;) {
        auto step = reader.next(std::nullopt);
        EXPECT_TRUE(step.has_value());
        if (!step)
            return items;
        if (auto* item = std::get_if<Item>(&*step))
            items.push_back(*item);
        else
            return items;
    }
}

// Bytes are turned into text only once a line is complete, so E2 82 in one piece and AC in the
// next still make "€". In C3 followed by "(", the C3 lacks its second byte and is replaced, while
// "(" is kept.
TEST(LineReader, SplitsAtLineFeedsOnRawBytes)
{
    struct Case {
        std::string name;
        std::vector<std::string> body;
        std::vector<std::string> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "lines", { "a\nb\n" }, { "a", "b" } },
             { "CR before LF is dropped", { "a\r\nb\r\n" }, { "a", "b" } },
             { "a lone CR stays", { "a\rb\n" }, { "a\rb" } },
             { "empty lines are lines", { "\n\n" }, { "", "" } },
             { "lines across pieces", { "he", "llo\nwor", "ld\n" }, { "hello", "world" } },
             { "unfinished last line is dropped", { "a\nb" }, { "a" } },
             { "a character split across pieces is whole", { "\xE2\x82", "\xAC\n" }, { "€" } },
             { "bytes that are not UTF-8 become U+FFFD", { "\xC3(\n" }, { "\xEF\xBF\xBD(" } } })
        EXPECT_EQ((read_all<LineReader, std::string>(c.body)), c.expected) << c.name;
}

TEST(NdjsonReader, ReadsOneValuePerLineAndSkipsWhatIsNotJson)
{
    // Six line feeds are not six values: the empty line and "not json" give nothing, and the last
    // object never gets its line feed. The third line also needs its no-break space removed, which
    // JSON does not accept as white space.
    auto const values = read_all<NdjsonReader, json::Value>({
        "{\"message\":{\"content\":\"h\xC3",
        "\xA9\"}}\n",
        "\n",
        "  \xC2\xA0{\"eval_count\":3}\t\r\n",
        "not json\n",
        "{\"done\":true}\n",
        "{\"cut\":",
    });
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]["message"]["content"], "hé");
    EXPECT_EQ(values[1]["eval_count"], 3);
    EXPECT_EQ(values[2]["done"], true);
}

TEST(NdjsonReader, DeadlineAndErrorsPassThrough)
{
    ManualClock clock;
    // The first piece ends in the middle of the second object; the rest comes 3 s later, followed
    // by an error.
    ScriptedStream<std::string> source(clock, { { std::string("{\"a\":1}\n{\"b\"") },
                                                { std::string(":2}\n"), 3s },
                                                { Error("error reading response body") } });
    NdjsonReader reader(source);

    auto first = reader.next(Deadline(clock, 1s));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<json::Value>(*first)["a"], 1);
    // The next piece is 3 s away and the deadline 1 s, so the call ends early. That is a value of
    // its own kind and not an error.
    auto waited = reader.next(Deadline(clock, 1s));
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(std::holds_alternative<DeadlineReached>(*waited));
    // The half line {"b" was kept across the deadline and is completed by :2} here.
    auto second = reader.next(std::nullopt);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(std::get<json::Value>(*second)["b"], 2);
    auto failed = reader.next(std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render(), "error reading response body");
}

} // namespace
} // namespace korivane
