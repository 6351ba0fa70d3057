/*
 * Checks how token counts become costs and then a report. A price is looked up by provider and
 * model, usage rows apply it to the daily and the monthly counts of each ledger entry, and the
 * report writes those rows as JSON. An unknown price stays distinct from a zero cost all the way:
 * it is an empty optional in a row and null in the JSON.
 */
#include <gtest/gtest.h>

#include "usage/usage_report.h"

namespace korivane {
namespace {

TEST(ModelPrice, PricesByExactNameOrPrefixWithOllamaFreeAndTheRelayUnpriced)
{
    struct Case {
        std::string provider;
        std::string model;
        std::uint64_t input;
        std::uint64_t output;
        // Empty means that no price is known, which is not the same as 0.0. The values are
        // compared exactly, so expected sums such as 1.32 + 3.96 are written in the order the
        // prices are added.
        std::optional<double> cost;
    };
    // The provider decides first: ollama costs nothing even for an unknown model, and managed has
    // no price even for a known one. Otherwise the name decides, case-sensitively. A longer name
    // may match a prefix row, as the dated claude-haiku does, but claude-haik is shorter than the
    // prefix and finds nothing.
    for (auto const& c : std::vector<Case> {
             { "openai", "gpt-5.4", 1'000'000, 1'000'000, 17.5 },
             { "openai", "gpt-5.4", 0, 0, 0.0 },
             { "anthropic", "claude-haiku-4-5-20251001", 1'000'000, 2'000'000, 11.0 },
             { "anthropic", "claude-haiku", 1'000'000, 0, 1.0 },
             { "anthropic", "claude-haik", 1'000'000, 0, std::nullopt },
             { "anthropic", "claude-opus-5", 0, 1'000'000, 25.0 },
             { "gemini", "gemini-3.1-pro-preview", 500'000, 0, 1.0 },
             { "anthropic", "claude-sonnet-5-20260101", 1'000'000, 0, std::nullopt },
             { "anthropic", "Claude-Sonnet-5", 1'000'000, 0, std::nullopt },
             { "", "qwen4-max", 2'000'000, 0, 3.0 },
             { "custom", "kimi/kimi-k3", 1'000'000, 0, 2.82 },
             { "ollama", "llama3.2-vision", 123, 456, 0.0 },
             { "ollama", "unknown-model", 123, 456, 0.0 },
             { "managed", "gpt-5.4", 1'000'000, 1'000'000, std::nullopt },
             { "openai", "unknown-model", 1, 1, std::nullopt },
             { "deepseek", "deepseek-v4-pro", 1'000'000, 1'000'000, 1.32 + 3.96 },
         })
        EXPECT_EQ(model_price(c.provider, c.model, c.input, c.output), c.cost)
            << c.provider << "|" << c.model;
    // Each count is divided by a million before it is multiplied by its price.
    EXPECT_EQ(model_price("qwen", "qwen3.7-flash", 3, 7), 3.0 / 1e6 * 0.03 + 7.0 / 1e6 * 0.13);
}

TEST(ModelPrice, TheTableHasItsThirtyEightRowsWithUniqueNames)
{
    auto const& table = price_table();
    EXPECT_EQ(table.size(), 38u);
    for (auto const& row : table) {
        // Each row matches itself, so 1 means that no other row catches its name. If two prefixes
        // fitted one model, the longer would start with the shorter and count 2 here; hence a
        // lookup can meet at most one row, whatever the table's order.
        auto const matches = std::count_if(table.begin(), table.end(), [&](ModelPrice const& other) {
            return other.match == PriceMatch::exact ? row.model == other.model
                                                    : row.model.starts_with(other.model);
        });
        EXPECT_EQ(matches, 1) << row.model;
    }
}

TEST(UsageRows, SplitTheKeyAtItsFirstBarAndPriceDayAndMonth)
{
    std::map<std::string, ModelUsage> const models = {
        { "anthropic|claude-haiku-4-5", { 1'000'000, 0, 2'000'000, 1'000'000 } },
        { "custom|vendor|model", { 1, 2, 3, 4 } },
        { "gpt-5.4", { 0, 0, 0, 0 } },
        { "managed|gpt-5.4", { 5, 5, 5, 5 } },
        { "ollama|llava", { 10, 20, 30, 40 } },
    };
    auto const rows = usage_rows(models);
    std::vector<UsageRow> const expected = {
        { "anthropic", "claude-haiku-4-5", 1'000'000, 0, 2'000'000, 1'000'000, 1.0, 7.0, false },
        { "custom", "vendor|model", 1, 2, 3, 4, std::nullopt, std::nullopt, false },
        { "", "gpt-5.4", 0, 0, 0, 0, 0.0, 0.0, false },
        { "managed", "gpt-5.4", 5, 5, 5, 5, std::nullopt, std::nullopt, false },
        { "ollama", "llava", 10, 20, 30, 40, 0.0, 0.0, true },
    };
    EXPECT_EQ(rows, expected);
}

TEST(UsageReport, IsAnObjectOfRowsWithNullForUnknownCosts)
{
    EXPECT_EQ(usage_report_to_json(UsageReport {}), R"({"rows":[]})");
    UsageReport const report { usage_rows({ { "ollama|llava", { 1, 2, 3, 4 } },
                                            { "openai|gpt-5.4", { 1'000'000, 100, 0, 0 } },
                                            { "openai|mystery", { 1, 1, 1, 1 } } }) };
    // The member order and the number format are part of the expectation. The daily cost of
    // gpt-5.4 is 2.5 for a million input tokens plus 100 × 15 / 1,000,000 = 0.0015 for the output.
    EXPECT_EQ(
        usage_report_to_json(report),
        R"({"rows":[)"
        R"({"provider":"ollama","model":"llava","daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4,"daily_cost":0.0,"monthly_cost":0.0,"free":true},)"
        R"({"provider":"openai","model":"gpt-5.4","daily_in":1000000,"daily_out":100,"monthly_in":0,"monthly_out":0,"daily_cost":2.5015,"monthly_cost":0.0,"free":false},)"
        R"({"provider":"openai","model":"mystery","daily_in":1,"daily_out":1,"monthly_in":1,"monthly_out":1,"daily_cost":null,"monthly_cost":null,"free":false}]})");
}

} // namespace
} // namespace korivane
