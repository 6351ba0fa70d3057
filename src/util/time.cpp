/*
 * Converts between system time, Unix counts and text. Formatting breaks a time into local calendar
 * fields with to_local and then walks a strftime-like pattern; the RFC 3339 and date helpers are
 * fixed patterns over that one formatter. Parsing goes the other way without the time zone
 * database: it reads fixed-width fields from left to right through a shared position, checks their
 * ranges, and computes the Unix seconds arithmetically from the date and the written offset.
 */
#include "util/time.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace korivane {
namespace {

// Indexed by tm_wday, which counts from Sunday as 0, so the order must not change. The month
// tables are indexed by tm_mon in the same way, with January as 0.
constexpr std::array<std::string_view, 7> SHORT_WEEKDAYS { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
constexpr std::array<std::string_view, 7> LONG_WEEKDAYS { "Sunday",   "Monday", "Tuesday", "Wednesday",
                                                          "Thursday", "Friday", "Saturday" };
constexpr std::array<std::string_view, 12> SHORT_MONTHS { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
constexpr std::array<std::string_view, 12> LONG_MONTHS { "January",   "February", "March",    "April",
                                                         "May",       "June",     "July",     "August",
                                                         "September", "October",  "November", "December" };

struct LocalTime {
    std::tm fields {};
    std::int64_t unix_seconds = 0;
    std::int64_t nanoseconds = 0; // 0..999'999'999 past the second
};

LocalTime to_local(SystemTime time)
{
    auto const since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    // Rounding down rather than toward zero keeps the nanoseconds non-negative before 1970: half a
    // second before the epoch becomes second -1 plus 500'000'000 ns.
    auto const seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    LocalTime local;
    local.unix_seconds = seconds.count();
    local.nanoseconds = (since_epoch - seconds).count();
    std::time_t const as_time_t = static_cast<std::time_t>(local.unix_seconds);
    // localtime_r, unlike localtime, neither shares a static buffer between threads nor re-reads
    // TZ: whoever changes TZ calls tzset().
    localtime_r(&as_time_t, &local.fields);
    return local;
}

void append_offset(std::string& out, long offset_seconds, bool with_colon)
{
    // The sign is taken apart from the hours because it would be lost when they are zero: -1800
    // seconds must give "-0030". Seconds left over in an offset are cut off.
    char const sign = offset_seconds < 0 ? '-' : '+';
    long const magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    long const hours = magnitude / 3600;
    long const minutes = magnitude % 3600 / 60;
    if (with_colon)
        fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, hours, minutes);
    else
        fmt::format_to(std::back_inserter(out), "{}{:02}{:02}", sign, hours, minutes);
}

// The first `digits` digits of the nanoseconds (cut, not rounded).
void append_fraction_digits(std::string& out, std::int64_t nanoseconds, int digits)
{
    // Padding to nine digits first keeps the leading zeros: 5'000'000 ns is "005000000", whose
    // first three digits are "005" for 5 ms.
    std::string const all = fmt::format("{:09}", nanoseconds);
    out.append(all, 0, static_cast<std::size_t>(digits));
}

// Picks among whole seconds, milli-, micro- and nanoseconds the shortest form that loses nothing:
// 120'000'000 needs 3 digits, 1'500'000 needs 6 and 1'500 needs 9.
int fewest_exact_digits(std::int64_t nanoseconds)
{
    if (nanoseconds == 0)
        return 0;
    if (nanoseconds % 1'000'000 == 0)
        return 3;
    if (nanoseconds % 1'000 == 0)
        return 6;
    return 9;
}

// Years that do not fit four digits carry an explicit sign, as in "+10000", which tells them apart
// from the usual form.
void append_year(std::string& out, int year)
{
    if (year >= 0 && year <= 9999)
        fmt::format_to(std::back_inserter(out), "{:04}", year);
    else
        fmt::format_to(std::back_inserter(out), "{:+}", year);
}

// Reads exactly `width` decimal digits at `position`.
std::optional<int> read_digits(std::string_view text, std::size_t& position, std::size_t width)
{
    // The length is checked before any character is read, and the position moves only on success,
    // so a failed read leaves it where it was.
    if (position + width > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char const c = text[position + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += width;
    return value;
}

// Takes one character if it is among the allowed ones. On failure the position stays put, which
// lets the caller try another form at the same place, as the parser does with "Z" and a numeric
// offset.
bool read_char(std::string_view text, std::size_t& position, std::string_view allowed)
{
    if (position >= text.size() || allowed.find(text[position]) == std::string_view::npos)
        return false;
    ++position;
    return true;
}

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; the parser checks it before it asks for the
// length.
int days_in_month(int year, int month)
{
    constexpr std::array<int, 12> DAYS { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap_year(year) ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March here, so that a leap day falls at the end of its year. January
    // and February therefore belong to the year before: 1970-01-01 is taken as part of 1969.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year_of_era 399. January of year 0 needs this.
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    auto const year_of_era = static_cast<unsigned>(year - era * 400);
    // The fraction 153/5 yields the days before each month counted from March: 0 for March, 31 for
    // April, 306 for January.
    unsigned const day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned const day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and the last term moves day zero to 1970-01-01. For
    // that date the era is 4, the year of the era 369 and the day of the year 306, so day_of_era
    // is 135080 and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

} // namespace

SystemTime system_time_now()
{
    return std::chrono::system_clock::now();
}

// The clock is read in milliseconds, so the result has no finer fraction.
SystemTime system_time_now(Clock const& clock)
{
    return system_time_from_unix_ms(clock.unix_ms());
}

SystemTime system_time_from_unix_ms(std::int64_t unix_ms)
{
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(unix_ms)));
}

SystemTime system_time_from_unix_seconds(std::int64_t unix_seconds)
{
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(unix_seconds)));
}

std::int64_t to_unix_seconds(SystemTime time)
{
    // Rounds down, so that a time just before the epoch belongs to second -1 and not to second 0.
    // This matches unix_seconds in to_local.
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t to_unix_ms(SystemTime time)
{
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string format_local_time(SystemTime time, std::string_view pattern)
{
    auto const local = to_local(time);
    auto const& tm = local.fields;
    std::string out;
    out.reserve(pattern.size() + 16);
    auto const two = [&](int value) { fmt::format_to(std::back_inserter(out), "{:02}", value); };

    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%" that ends the pattern has no directive after it and is copied as it stands.
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        // Remembers where the "%" is, so that an unknown or incomplete directive can be copied to
        // the output unchanged.
        std::size_t const start = i;
        char const directive = pattern[++i];
        switch (directive) {
        case 'Y':
            append_year(out, tm.tm_year + 1900);
            break;
        case 'y':
            // The remainder of a negative year is negative, so 100 is added before the second
            // remainder: year -5 gives 95.
            two(((tm.tm_year + 1900) % 100 + 100) % 100);
            break;
        case 'm':
            two(tm.tm_mon + 1);
            break;
        case 'd':
            two(tm.tm_mday);
            break;
        case 'e':
            // Padded with a blank instead of a zero: the fifth is " 5".
            fmt::format_to(std::back_inserter(out), "{:2}", tm.tm_mday);
            break;
        case 'H':
            two(tm.tm_hour);
            break;
        case 'I':
            // Hours 0 and 12 both read as 12 on a twelve-hour clock, and 13 reads as 1.
            two(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12);
            break;
        case 'p':
            out += tm.tm_hour < 12 ? "AM" : "PM";
            break;
        case 'M':
            two(tm.tm_min);
            break;
        case 'S':
            two(tm.tm_sec);
            break;
        case 'j':
            // tm_yday counts from 0, so January 1 becomes "001".
            fmt::format_to(std::back_inserter(out), "{:03}", tm.tm_yday + 1);
            break;
        case 'a':
            out += SHORT_WEEKDAYS[static_cast<std::size_t>(tm.tm_wday)];
            break;
        case 'A':
            out += LONG_WEEKDAYS[static_cast<std::size_t>(tm.tm_wday)];
            break;
        case 'b':
            out += SHORT_MONTHS[static_cast<std::size_t>(tm.tm_mon)];
            break;
        case 'B':
            out += LONG_MONTHS[static_cast<std::size_t>(tm.tm_mon)];
            break;
        case 'F':
            append_year(out, tm.tm_year + 1900);
            fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", tm.tm_mon + 1, tm.tm_mday);
            break;
        case 'T':
            fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
            break;
        case 'z':
            append_offset(out, tm.tm_gmtoff, false);
            break;
        case 'Z':
            out += tm.tm_zone ? tm.tm_zone : "";
            break;
        case 's':
            fmt::format_to(std::back_inserter(out), "{}", local.unix_seconds);
            break;
        case 'f':
            append_fraction_digits(out, local.nanoseconds, 9);
            break;
        case '%':
            out.push_back('%');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case ':':
            // Looks one character ahead for "%:z", the offset with a colon. Anything else leaves
            // the next character to the loop, and only "%:" is copied.
            if (i + 1 < pattern.size() && pattern[i + 1] == 'z') {
                ++i;
                append_offset(out, tm.tm_gmtoff, true);
            } else {
                out.append(pattern.substr(start, i - start + 1));
            }
            break;
        case '3':
        case '6':
        case '9':
            // "%3f", "%6f" and "%9f" write that many digits without a point, whereas the forms
            // with "." below write the point themselves.
            if (i + 1 < pattern.size() && pattern[i + 1] == 'f') {
                ++i;
                append_fraction_digits(out, local.nanoseconds, directive - '0');
            } else {
                out.append(pattern.substr(start, i - start + 1));
            }
            break;
        case '.': {
            std::string_view const rest = pattern.substr(i + 1);
            if (rest.starts_with("f")) {
                i += 1;
                // "%.f" drops the point along with the digits on a whole second, so no bare "." is
                // left behind. "%.3f" and its kin keep a fixed width and write zeros.
                int const digits = fewest_exact_digits(local.nanoseconds);
                if (digits > 0) {
                    out.push_back('.');
                    append_fraction_digits(out, local.nanoseconds, digits);
                }
            } else if (rest.size() >= 2 && (rest[0] == '3' || rest[0] == '6' || rest[0] == '9') &&
                       rest[1] == 'f') {
                // The view was taken before the index moves, so rest[0] is still the digit.
                i += 2;
                out.push_back('.');
                append_fraction_digits(out, local.nanoseconds, rest[0] - '0');
            } else {
                out.append(pattern.substr(start, i - start + 1));
            }
            break;
        }
        default:
            out.append(pattern.substr(start, i - start + 1));
            break;
        }
    }
    return out;
}

std::string to_rfc3339_local(SystemTime time)
{
    // Gives, for example, "2024-03-01T09:05:07.120+02:00", without a fraction on a whole second.
    // parse_rfc3339_unix_seconds accepts this form for the years 0 to 9999; outside them the
    // signed year fails its four-digit read.
    return format_local_time(time, "%Y-%m-%dT%H:%M:%S%.f%:z");
}

std::string local_date_text(SystemTime time)
{
    return format_local_time(time, "%Y-%m-%d");
}

std::string local_month_text(SystemTime time)
{
    return format_local_time(time, "%Y-%m");
}

std::optional<std::int64_t> parse_rfc3339_unix_seconds(std::string_view text)
{
    std::size_t position = 0;
    auto const year = read_digits(text, position, 4);
    if (!year || !read_char(text, position, "-"))
        return std::nullopt;
    auto const month = read_digits(text, position, 2);
    if (!month || *month < 1 || *month > 12 || !read_char(text, position, "-"))
        return std::nullopt;
    auto const day = read_digits(text, position, 2);
    // The order of the tests matters: the month is known to be valid by now, so the length of the
    // month can be looked up. February 29 passes only in leap years.
    if (!day || *day < 1 || *day > days_in_month(*year, *month) || !read_char(text, position, "Tt "))
        return std::nullopt;
    auto const hour = read_digits(text, position, 2);
    if (!hour || *hour > 23 || !read_char(text, position, ":"))
        return std::nullopt;
    auto const minute = read_digits(text, position, 2);
    if (!minute || *minute > 59 || !read_char(text, position, ":"))
        return std::nullopt;
    auto second = read_digits(text, position, 2);
    if (!second || *second > 60)
        return std::nullopt;
    // A leap second is kept as the last second of its minute.
    if (*second == 60)
        second = 59;
    // The fraction is checked for at least one digit and then ignored. Ignoring it rounds down
    // before 1970 too: 23:59:59.5 on 1969-12-31 in UTC gives -1.
    if (read_char(text, position, ".")) {
        std::size_t const digits_start = position;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9')
            ++position;
        if (position == digits_start)
            return std::nullopt;
    }
    std::int64_t offset_seconds = 0;
    // "Z" leaves the offset at zero. Otherwise a sign, two digits, a colon and two digits are
    // required, so a time without any offset is refused.
    if (!read_char(text, position, "Zz")) {
        if (position >= text.size() || (text[position] != '+' && text[position] != '-'))
            return std::nullopt;
        bool const negative = text[position++] == '-';
        auto const offset_hours = read_digits(text, position, 2);
        if (!offset_hours || *offset_hours > 23 || !read_char(text, position, ":"))
            return std::nullopt;
        auto const offset_minutes = read_digits(text, position, 2);
        if (!offset_minutes || *offset_minutes > 59)
            return std::nullopt;
        offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (negative ? -1 : 1);
    }
    // Text left over after the offset makes the whole input invalid.
    if (position != text.size())
        return std::nullopt;

    std::int64_t const days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset says how far local time is ahead of UTC, so it is subtracted: 01:00:00+01:00 on
    // 1970-01-01 is 3600 - 3600 = 0.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
}

} // namespace korivane
