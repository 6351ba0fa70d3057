/*
 * Checks the conversions between points in time, Unix counts and text in the local time zone. The
 * expected texts derive from a few fixed instants, and a TimeZoneScope sets the zone for the case
 * at hand before the time is formatted. The tests cover RFC 3339 output and parsing, pattern
 * formatting, local dates and months, and rounding, including instants before 1970.
 */
#include <vector>

#include <gtest/gtest.h>

#include "support/time_zone_scope.h"
#include "util/time.h"

using namespace korivane;
using std::chrono::nanoseconds;

namespace {

// 2023-11-14T22:13:20Z
constexpr std::int64_t NOVEMBER_UNIX_MS = 1'700'000'000'000;
// 2023-07-22T04:26:40Z
constexpr std::int64_t JULY_UNIX_MS = 1'690'000'000'000;

// Builds a time from Unix milliseconds plus nanoseconds for the digits that milliseconds cannot
// hold. The cast is needed because the system clock's unit may be coarser than a nanosecond, and
// such a conversion is not implicit.
SystemTime at(std::int64_t unix_ms, std::int64_t extra_ns = 0)
{
    return system_time_from_unix_ms(unix_ms) +
           std::chrono::duration_cast<SystemTime::duration>(nanoseconds(extra_ns));
}

} // namespace

TEST(LocalTime, Rfc3339CarriesTheLocalOffsetAndTheFewestFractionDigits)
{
    struct Case {
        char const* zone;
        SystemTime time;
        std::string expected;
    };
    // The fraction is left out when zero and otherwise has 3, 6 or 9 digits, the fewest that lose
    // nothing: 100 ms gives ".100", and 120,000 ns gives ".000120". One millisecond before the
    // epoch must borrow from the second and print 23:59:59.999 of the previous day. UTC is written
    // as "+00:00", not as "Z".
    for (auto const& c : std::vector<Case> {
             { "Asia/Kolkata", at(NOVEMBER_UNIX_MS), "2023-11-15T03:43:20+05:30" },
             { "Asia/Kolkata", at(NOVEMBER_UNIX_MS + 250), "2023-11-15T03:43:20.250+05:30" },
             { "Europe/Berlin", at(NOVEMBER_UNIX_MS), "2023-11-14T23:13:20+01:00" },
             { "Europe/Berlin", at(JULY_UNIX_MS), "2023-07-22T06:26:40+02:00" },
             { "America/St_Johns", at(NOVEMBER_UNIX_MS), "2023-11-14T18:43:20-03:30" },
             { "UTC", at(NOVEMBER_UNIX_MS), "2023-11-14T22:13:20+00:00" },
             { "UTC", at(NOVEMBER_UNIX_MS, 123'456'000), "2023-11-14T22:13:20.123456+00:00" },
             { "UTC", at(NOVEMBER_UNIX_MS, 1), "2023-11-14T22:13:20.000000001+00:00" },
             { "UTC", at(NOVEMBER_UNIX_MS, 120'000), "2023-11-14T22:13:20.000120+00:00" },
             { "UTC", at(NOVEMBER_UNIX_MS + 100), "2023-11-14T22:13:20.100+00:00" },
             { "UTC", at(-1), "1969-12-31T23:59:59.999+00:00" },
         }) {
        // The scope lives until the end of the loop body, so it covers the formatting call, and
        // the next case sets its own zone.
        test::TimeZoneScope zone(c.zone);
        EXPECT_EQ(to_rfc3339_local(c.time), c.expected) << c.zone;
    }
}

TEST(LocalTime, FormatsPatternsInTheLocalZone)
{
    struct Case {
        char const* zone;
        std::string pattern;
        std::string expected;
    };
    // 2023-11-14T22:13:20.042987654Z
    SystemTime const time = at(NOVEMBER_UNIX_MS + 42, 987'654);
    // A dot in the specifier, as in "%.3f", writes the decimal point too, while "%3f" writes
    // digits alone. Digits are cut off, not rounded: .042987654 gives "042" and "042987", where
    // rounding would give "043" and "042988". The unknown "%q" and a lone "%" at the end stay as
    // they are.
    for (auto const& c : std::vector<Case> {
             { "Asia/Kolkata", "%Y%m%d_%H%M%S_%3f", "20231115_034320_042" },
             { "Asia/Kolkata", "%Y-%m-%d %H:%M:%S%.3f", "2023-11-15 03:43:20.042" },
             { "Asia/Kolkata", "%Y%m%d_%H%M%S", "20231115_034320" },
             { "Asia/Kolkata", "%Y%m%d-%H%M%S", "20231115-034320" },
             { "Europe/Berlin", "%Y-%m-%d %H:%M:%S%.3f", "2023-11-14 23:13:20.042" },
             { "UTC", "%.6f|%6f|%.9f|%9f|%f|%.f",
               ".042987|042987|.042987654|042987654|042987654|.042987654" },
             { "Asia/Kolkata", "%z %:z %Z", "+0530 +05:30 IST" },
             { "America/St_Johns", "%z %:z", "-0330 -03:30" },
             { "UTC", "%F %T %a %A %b %B %j %y %e %I %p %s",
               "2023-11-14 22:13:20 Tue Tuesday Nov November 318 23 14 10 PM 1700000000" },
             { "UTC", "100%% %q %", "100% %q %" },
         }) {
        test::TimeZoneScope zone(c.zone);
        EXPECT_EQ(format_local_time(time, c.pattern), c.expected) << c.zone << " " << c.pattern;
    }
}

TEST(LocalTime, DateAndMonthFollowTheLocalCalendar)
{
    // 22:13 UTC on the 14th is already the 15th in India; 2023-12-31T20:00Z is 2024 there.
    struct Case {
        char const* zone;
        std::int64_t unix_ms;
        std::string date;
        std::string month;
    };
    // 1,704,052,800,000 ms is 20:00 UTC on 31 December 2023. At +05:30 that is 01:30 on 1 January,
    // so day, month and year all change; at -03:30 it is 16:30 on the 31st.
    for (auto const& c : std::vector<Case> {
             { "UTC", NOVEMBER_UNIX_MS, "2023-11-14", "2023-11" },
             { "Asia/Kolkata", NOVEMBER_UNIX_MS, "2023-11-15", "2023-11" },
             { "Asia/Kolkata", 1'704'052'800'000, "2024-01-01", "2024-01" },
             { "America/St_Johns", 1'704'052'800'000, "2023-12-31", "2023-12" },
         }) {
        test::TimeZoneScope zone(c.zone);
        EXPECT_EQ(local_date_text(at(c.unix_ms)), c.date) << c.zone;
        EXPECT_EQ(local_month_text(at(c.unix_ms)), c.month) << c.zone;
    }
}

TEST(LocalTime, UnixConversionsRoundTowardsThePast)
{
    // 999,999 ns is just short of a millisecond and is dropped.
    EXPECT_EQ(to_unix_ms(at(NOVEMBER_UNIX_MS, 999'999)), NOVEMBER_UNIX_MS);
    EXPECT_EQ(to_unix_seconds(at(NOVEMBER_UNIX_MS + 999)), NOVEMBER_UNIX_MS / 1000);
    // One millisecond before the epoch lies in second -1; a division that truncates towards zero
    // would give 0.
    EXPECT_EQ(to_unix_seconds(at(-1)), -1);
    EXPECT_EQ(to_unix_ms(system_time_from_unix_seconds(1'700'000'000)), NOVEMBER_UNIX_MS);
    ManualClock clock(NOVEMBER_UNIX_MS + 5);
    EXPECT_EQ(to_unix_ms(system_time_now(clock)), NOVEMBER_UNIX_MS + 5);
}

TEST(LocalTime, Rfc3339ReadsBackToUnixSeconds)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    // Fractions are dropped towards the past, so half a second before the epoch reads as -1. The
    // leap second 23:59:60 gives the same count as 23:59:59. The refused texts include a day that
    // does not exist, hour 24, a missing offset, an offset without its colon, a dot without digits
    // and a trailing blank.
    for (auto const& c : std::vector<Case> {
             { "2023-11-15T03:43:20+05:30", 1'700'000'000 },
             { "2023-11-15T03:43:20.999999999+05:30", 1'700'000'000 },
             { "2023-11-14T22:13:20Z", 1'700'000'000 },
             { "2023-11-14t22:13:20z", 1'700'000'000 },
             { "2023-11-14 22:13:20+00:00", 1'700'000'000 },
             { "2023-11-14T18:43:20-03:30", 1'700'000'000 },
             { "1969-12-31T23:59:59.5+00:00", -1 },
             { "2024-02-29T00:00:00Z", 1'709'164'800 },
             { "2016-12-31T23:59:60Z", 1'483'228'799 }, // a leap second
             { "2023-02-29T00:00:00Z", std::nullopt },
             { "2023-11-14T22:13:20", std::nullopt },
             { "2023-11-14T22:13:20.Z", std::nullopt },
             { "2023-11-14T24:00:00Z", std::nullopt },
             { "2023-11-14T22:13:20+0530", std::nullopt },
             { "2023-11-14T22:13:20Z ", std::nullopt },
             { "2023-1-14T22:13:20Z", std::nullopt },
             { "", std::nullopt },
         })
        EXPECT_EQ(parse_rfc3339_unix_seconds(c.text), c.seconds) << c.text;

    // What is written reads back.
    test::TimeZoneScope zone("Europe/Berlin");
    // The 250 ms put a fraction into the written text, which the parser must accept and drop. The
    // text also carries the summer offset +02:00, which has to be subtracted to get back to the
    // same second.
    auto const time = at(JULY_UNIX_MS + 250);
    EXPECT_EQ(parse_rfc3339_unix_seconds(to_rfc3339_local(time)), JULY_UNIX_MS / 1000);
}
