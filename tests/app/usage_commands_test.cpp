/*
 * Runs the usage ledger against a real file in a temporary directory, with a hand-moved clock and
 * the zone set to India. Tokens for two models are recorded one second before local midnight, the
 * clock crosses it, and the ledger is then reset. Replies and the saved file are compared as exact
 * text, so key order and number format count too.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/usage_commands.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"

namespace korivane {
namespace {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UsageCommands, GetUsageRollsThePeriodsWithoutSavingAndResetStartsAfresh)
{
    test::TimeZoneScope zone("Asia/Kolkata");
    test::TempDir dir;
    ManualClock clock(1741976999'000); // 2025-03-14 23:59:59 in India
    Guarded<UsageLedger> ledger(load_usage_ledger(dir / "usage.json", clock));
    record_usage(*ledger.lock(), "openai", "gpt-5.4", 1'000'000, 0, clock);
    record_usage(*ledger.lock(), "lmstudio", "mystery", 5, 5, clock);
    auto const saved = read_file(dir / "usage.json");

    // One million input tokens cost 2.5, while the model without a price gets null costs, not 0,
    // and still is not free.
    EXPECT_EQ(
        get_usage(ledger, clock),
        R"({"rows":[)"
        R"({"provider":"lmstudio","model":"mystery","daily_in":5,"daily_out":5,"monthly_in":5,"monthly_out":5,"daily_cost":null,"monthly_cost":null,"free":false},)"
        R"({"provider":"openai","model":"gpt-5.4","daily_in":1000000,"daily_out":0,"monthly_in":1000000,"monthly_out":0,"daily_cost":2.5,"monthly_cost":2.5,"free":false}]})");

    // Local time goes from 23:59:59 on 14 March to 00:00:00 on 15 March, so daily counts drop to 0
    // and monthly ones stay.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(
        get_usage(ledger, clock),
        R"({"rows":[)"
        R"({"provider":"lmstudio","model":"mystery","daily_in":0,"daily_out":0,"monthly_in":5,"monthly_out":5,"daily_cost":null,"monthly_cost":null,"free":false},)"
        R"({"provider":"openai","model":"gpt-5.4","daily_in":0,"daily_out":0,"monthly_in":1000000,"monthly_out":0,"daily_cost":0.0,"monthly_cost":2.5,"free":false}]})");
    // The rollover shows only in the reply; the file keeps its bytes from before midnight.
    EXPECT_EQ(read_file(dir / "usage.json"), saved);

    EXPECT_EQ(reset_usage(ledger, clock), "null");
    EXPECT_EQ(get_usage(ledger, clock), R"({"rows":[]})");
    EXPECT_EQ(read_file(dir / "usage.json"), "{\n"
                                             "  \"date\": \"2025-03-15\",\n"
                                             "  \"month\": \"2025-03\",\n"
                                             "  \"models\": {},\n"
                                             "  \"last_updated\": \"2025-03-15T00:00:00+05:30\"\n"
                                             "}");
}

} // namespace
} // namespace korivane
