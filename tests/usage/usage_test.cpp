/*
 * Checks the ledger that counts tokens per provider and model for the current local day and month.
 * Recording adds to both periods and saves the ledger as JSON; loading reads that file back, or
 * starts empty if it is unusable, and rolls the periods forward without saving. The clock and the
 * time zone decide which day it is, so most tests fix the zone before they create a ledger. Each
 * test works in its own temporary directory.
 */
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/time_zone_scope.h"
#include "usage/usage.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The tables give Unix times in seconds, while the manual clock takes milliseconds.
constexpr std::int64_t SECOND_MS = 1000;

TEST(UsageLedger, RollsOverByLocalDayAndMonth)
{
    // Usage is recorded at before_unix and the period is rolled at after_unix. The flags say which
    // counters must be zero afterwards; a new month zeroes the daily ones as well.
    struct Case {
        char const* zone;
        std::int64_t before_unix;
        std::int64_t after_unix;
        char const* date_after;
        char const* month_after;
        bool daily_zeroed;
        bool monthly_zeroed;
    };
    // Several pairs stand one second on either side of a local midnight: 1741976999 is 23:59:59 on
    // 14 March in Kolkata and 1741977000 is the start of the 15th. A fixed UTC offset would fail
    // the New York rows, where the offset changes during the day.
    std::vector<Case> const cases = {
        // India (+05:30): local midnight is 18:30 UTC.
        { "Asia/Kolkata", 1741976999, 1741977000, "2025-03-15", "2025-03", true, false },
        { "Asia/Kolkata", 1743445799, 1743445800, "2025-04-01", "2025-04", true, true },
        // New York: 2025-03-09 has 23 hours (the next midnight is at 04:00 UTC, not 05:00) …
        { "America/New_York", 1741521600, 1741579199, "2025-03-09", "2025-03", false, false },
        { "America/New_York", 1741521600, 1741579200, "2025-03-10", "2025-03", true, false },
        // … 2025-11-02 has 25 (midnight at 05:00 UTC), and November starts at 04:00 UTC.
        { "America/New_York", 1762145999 - 20 * 3600, 1762145999, "2025-11-02", "2025-11", false, false },
        { "America/New_York", 1762145999 - 20 * 3600, 1762146000, "2025-11-03", "2025-11", true, false },
        { "America/New_York", 1761969599, 1761969600, "2025-11-01", "2025-11", true, true },
        // A clock set back to an earlier day zeroes the daily counters too.
        { "UTC", 1741977000, 1741977000 - 86400, "2025-03-13", "2025-03", true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.before_unix << " -> " << c.after_unix);
        // Must be in force before the ledger is created, because the ledger takes its date and
        // month from local time.
        test::TimeZoneScope zone(c.zone);
        test::TempDir dir;
        ManualClock clock(c.before_unix * SECOND_MS);
        auto ledger = new_usage_ledger(clock);
        ledger.path = dir / "usage.json";
        record_usage(ledger, "anthropic", "claude-sonnet-5", 100, 10, clock);
        record_usage(ledger, "gemini", "gemini-3.8-flash", 7, 3, clock);

        clock.set_unix_ms(c.after_unix * SECOND_MS);
        roll_usage_period(ledger, clock);
        EXPECT_EQ(ledger.date, c.date_after);
        EXPECT_EQ(ledger.month, c.month_after);
        auto const& usage = ledger.models.at("anthropic|claude-sonnet-5");
        EXPECT_EQ(usage.daily_in, c.daily_zeroed ? 0u : 100u);
        EXPECT_EQ(usage.daily_out, c.daily_zeroed ? 0u : 10u);
        EXPECT_EQ(usage.monthly_in, c.monthly_zeroed ? 0u : 100u);
        EXPECT_EQ(usage.monthly_out, c.monthly_zeroed ? 0u : 10u);
        EXPECT_EQ(ledger.models.size(), 2u) << "entries are never removed";

        // Recording after the roll adds to what is left: daily_in becomes 0 + 1 or 100 + 1, and
        // monthly_out 0 + 2 or 10 + 2.
        record_usage(ledger, "anthropic", "claude-sonnet-5", 1, 2, clock);
        EXPECT_EQ(ledger.models.at("anthropic|claude-sonnet-5").daily_in, c.daily_zeroed ? 1u : 101u);
        EXPECT_EQ(ledger.models.at("anthropic|claude-sonnet-5").monthly_out, c.monthly_zeroed ? 2u : 12u);
    }
}

TEST(UsageLedger, RecordsUnderProviderAndModelAndWritesTheIndentedFile)
{
    test::TimeZoneScope zone("Asia/Kolkata");
    test::TempDir dir;
    ManualClock clock(1741976999 * SECOND_MS);
    auto ledger = load_usage_ledger(dir / "data" / "usage.json", clock);
    EXPECT_FALSE(fs::exists(dir / "data" / "usage.json")) << "loading does not write";

    // Zero tokens still create an entry. This first save also has to create the data directory,
    // which the test never makes.
    record_usage(ledger, "ollama", "llava", 0, 0, clock);
    // The clock stood at 23:59:59 local time, so 250 ms stays on the same day and shows up as .250
    // in last_updated.
    clock.advance(std::chrono::milliseconds(250));
    record_usage(ledger, "anthropic", "claude-sonnet-5", 10, 5, clock);
    record_usage(ledger, "managed", "claude-sonnet-5", 1, 1, clock);
    record_usage(ledger, "custom", "vendor|model", 2, 2, clock);

    // The models appear sorted by key and not in the order recorded, while the top-level members
    // keep a fixed order. There is no newline at the end.
    EXPECT_EQ(read_file(dir / "data" / "usage.json"),
              "{\n"
              "  \"date\": \"2025-03-14\",\n"
              "  \"month\": \"2025-03\",\n"
              "  \"models\": {\n"
              "    \"anthropic|claude-sonnet-5\": {\n"
              "      \"daily_in\": 10,\n"
              "      \"daily_out\": 5,\n"
              "      \"monthly_in\": 10,\n"
              "      \"monthly_out\": 5\n"
              "    },\n"
              "    \"custom|vendor|model\": {\n"
              "      \"daily_in\": 2,\n"
              "      \"daily_out\": 2,\n"
              "      \"monthly_in\": 2,\n"
              "      \"monthly_out\": 2\n"
              "    },\n"
              "    \"managed|claude-sonnet-5\": {\n"
              "      \"daily_in\": 1,\n"
              "      \"daily_out\": 1,\n"
              "      \"monthly_in\": 1,\n"
              "      \"monthly_out\": 1\n"
              "    },\n"
              "    \"ollama|llava\": {\n"
              "      \"daily_in\": 0,\n"
              "      \"daily_out\": 0,\n"
              "      \"monthly_in\": 0,\n"
              "      \"monthly_out\": 0\n"
              "    }\n"
              "  },\n"
              "  \"last_updated\": \"2025-03-14T23:59:59.250+05:30\"\n"
              "}");
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);

    // The clock is still on the same day, so loading rolls nothing and the two ledgers can be
    // equal.
    auto const reloaded = load_usage_ledger(dir / "data" / "usage.json", clock);
    EXPECT_EQ(reloaded, ledger);
}

// The addition is unsigned, so the maximum plus 1 becomes 0 without an error. The other counters
// are unaffected: 0 + 1 = 1 and 5 + 1 = 6.
TEST(UsageLedger, CountersWrapAroundModulo2To64)
{
    test::TempDir dir;
    auto ledger = new_usage_ledger();
    ledger.path = dir / "usage.json";
    ledger.models["anthropic|m"] = { std::numeric_limits<std::uint64_t>::max(), 0,
                                     std::numeric_limits<std::uint64_t>::max(), 5 };
    record_usage(ledger, "anthropic", "m", 1, 1);
    EXPECT_EQ(ledger.models.at("anthropic|m"), (ModelUsage { 0, 1, 0, 6 }));
}

// Loading takes the whole file or nothing: one bad counter discards the valid members too. The
// clock is on the file's own date, so rolling cannot zero the counts and hide a reading error.
TEST(UsageLedger, LoadsOnlyAWellFormedFileAndOtherwiseStartsFresh)
{
    test::TimeZoneScope zone("UTC");
    ManualClock const clock(1741977000 * SECOND_MS); // 2025-03-14T18:30:00Z
    std::string const entry = R"({"daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4})";
    // Builds a file around the models member. That text must end with its own comma, since
    // last_updated follows directly; the tail goes after the closing brace.
    auto const file = [&](std::string_view models, std::string_view tail = "") {
        return std::string(R"({"date":"2025-03-14","month":"2025-03",)") + std::string(models) +
               R"("last_updated":"2025-03-14T10:00:00+00:00"})" + std::string(tail);
    };
    // No text means that no file is written. If kept is true the ledger comes from the file,
    // otherwise it is a fresh one.
    struct Case {
        std::string name;
        std::optional<std::string> text;
        std::map<std::string, ModelUsage> models;
        bool kept;
    };
    // Duplicates are treated by level: a repeated model entry replaces the earlier one, but a
    // repeated counter or top-level member rejects the file. 18446744073709551616 is 2^64, one
    // more than a 64-bit counter can hold.
    std::vector<Case> const cases = {
        { "well formed", file(R"("models":{"a|m":)" + entry + "},"), { { "a|m", { 1, 2, 3, 4 } } }, true },
        { "without models", file(""), {}, true },
        { "later duplicate entry wins",
          file(R"("models":{"a|m":{"daily_in":9,"daily_out":9,"monthly_in":9,"monthly_out":9},"a|m":)" +
               entry + "},"),
          { { "a|m", { 1, 2, 3, 4 } } },
          true },
        { "unknown members skipped",
          file(
              R"("extra":[1,{"x":null}],"models":{"a|m":{"daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4,"note":"x"}},)"),
          { { "a|m", { 1, 2, 3, 4 } } },
          true },
        { "trailing white space", file("", " \n\t"), {}, true },
        { "missing file", std::nullopt, {}, false },
        { "missing last_updated", R"({"date":"2025-03-14","month":"2025-03","models":{}})", {}, false },
        { "negative counter",
          file(R"("models":{"a|m":{"daily_in":-1,"daily_out":2,"monthly_in":3,"monthly_out":4}},)"),
          {},
          false },
        { "fractional counter",
          file(R"("models":{"a|m":{"daily_in":1.5,"daily_out":2,"monthly_in":3,"monthly_out":4}},)"),
          {},
          false },
        { "counter as text",
          file(R"("models":{"a|m":{"daily_in":"1","daily_out":2,"monthly_in":3,"monthly_out":4}},)"),
          {},
          false },
        { "counter beyond 2^64",
          file(
              R"("models":{"a|m":{"daily_in":18446744073709551616,"daily_out":2,"monthly_in":3,"monthly_out":4}},)"),
          {},
          false },
        { "missing counter",
          file(R"("models":{"a|m":{"daily_in":1,"daily_out":2,"monthly_in":3}},)"),
          {},
          false },
        { "duplicate counter",
          file(
              R"("models":{"a|m":{"daily_in":1,"daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4}},)"),
          {},
          false },
        { "duplicate top-level member", file(R"("date":"2025-03-14",)"), {}, false },
        { "trailing characters", file("", "x"), {}, false },
        { "not UTF-8", file(R"("models":{"a|\xff":)" + entry + "},"), {}, false },
        { "not JSON", "usage", {}, false },
    };
    for (auto const& c : cases) {
        test::TempDir dir;
        if (c.text)
            write_file(dir / "usage.json", *c.text);
        auto const ledger = load_usage_ledger(dir / "usage.json", clock);
        EXPECT_EQ(ledger.path, dir / "usage.json") << c.name;
        EXPECT_EQ(ledger.date, "2025-03-14") << c.name;
        EXPECT_EQ(ledger.month, "2025-03") << c.name;
        EXPECT_EQ(ledger.models, c.models) << c.name;
        // This tells the two outcomes apart when the models are empty in both: a kept file brings
        // its own stamp of 10:00, a fresh ledger gets the clock's 18:30.
        EXPECT_EQ(ledger.last_updated, c.kept ? "2025-03-14T10:00:00+00:00" : "2025-03-14T18:30:00+00:00")
            << c.name;
        // A rejected file is not overwritten by loading, so its contents stay on disk until
        // something is recorded or reset.
        if (c.text) {
            EXPECT_EQ(read_file(dir / "usage.json"), *c.text)
                << c.name << ": the file stays until the next save";
        }
    }
}

// Both the day and the month have passed, so all four counters become 0 but the entry itself
// remains. The stamp "x" survives, which shows that loading does not parse last_updated as a time
// and that rolling does not renew it.
TEST(UsageLedger, LoadingRollsAStaleFileWithoutSavingIt)
{
    test::TimeZoneScope zone("UTC");
    test::TempDir dir;
    std::string const text =
        R"({"date":"2025-02-28","month":"2025-02","models":{"a|m":{"daily_in":1,"daily_out":2,"monthly_in":3,"monthly_out":4}},"last_updated":"x"})";
    write_file(dir / "usage.json", text);
    auto const ledger = load_usage_ledger(dir / "usage.json", ManualClock(1741977000 * SECOND_MS));
    EXPECT_EQ(ledger.date, "2025-03-14");
    EXPECT_EQ(ledger.month, "2025-03");
    EXPECT_EQ(ledger.models.at("a|m"), (ModelUsage { 0, 0, 0, 0 }));
    EXPECT_EQ(ledger.last_updated, "x");
    EXPECT_EQ(read_file(dir / "usage.json"), text);
}

// A reset saves at once instead of waiting for the next record. The clock stands on a whole second
// here, so the stamp has no fraction.
TEST(UsageLedger, ResetStartsAFreshLedgerInTheSameFile)
{
    test::TimeZoneScope zone("Asia/Kolkata");
    test::TempDir dir;
    ManualClock const clock(1741976999 * SECOND_MS);
    auto ledger = load_usage_ledger(dir / "usage.json", clock);
    record_usage(ledger, "anthropic", "claude-sonnet-5", 10, 5, clock);

    reset_usage_ledger(ledger, clock);
    EXPECT_TRUE(ledger.models.empty());
    EXPECT_EQ(ledger.path, dir / "usage.json");
    EXPECT_EQ(read_file(dir / "usage.json"), "{\n"
                                             "  \"date\": \"2025-03-14\",\n"
                                             "  \"month\": \"2025-03\",\n"
                                             "  \"models\": {},\n"
                                             "  \"last_updated\": \"2025-03-14T23:59:59+05:30\"\n"
                                             "}");
}

TEST(UsageLedger, ASaveThatCannotWriteChangesNothingInMemory)
{
    test::TempDir dir;
    // A directory with something in it at the ledger's path can be neither read as a file nor
    // replaced by one, so loading starts fresh and the save fails. The counts must still be in
    // memory afterwards.
    fs::create_directories(dir / "usage.json" / "occupied");
    auto ledger = load_usage_ledger(dir / "usage.json");
    record_usage(ledger, "anthropic", "m", 3, 4);
    EXPECT_EQ(ledger.models.at("anthropic|m"), (ModelUsage { 3, 4, 3, 4 }));
    EXPECT_TRUE(fs::is_directory(dir / "usage.json"));
}

} // namespace
} // namespace korivane
