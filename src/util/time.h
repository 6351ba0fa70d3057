#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

// Wall-clock times and their texts in the local time zone (the zone the C library reports, TZ
// included). Sub-second precision is kept to the nanosecond.
namespace korivane {

using SystemTime = std::chrono::system_clock::time_point;

SystemTime system_time_now();
// The clock's current wall time (millisecond precision), for code that takes a Clock.
SystemTime system_time_now(Clock const& clock);
SystemTime system_time_from_unix_ms(std::int64_t unix_ms);
SystemTime system_time_from_unix_seconds(std::int64_t unix_seconds);
// Whole seconds / milliseconds since the Unix epoch, rounded towards the past.
std::int64_t to_unix_seconds(SystemTime time);
std::int64_t to_unix_ms(SystemTime time);

// Formats a time in the local zone with strftime-like directives:
//   %Y %m %d %H %M %S %y %j %e %I %p, %a %A %b %B (English names), %F (%Y-%m-%d), %T (%H:%M:%S),
//   %z (+0530), %:z (+05:30), %Z (zone abbreviation), %s (Unix seconds), %% %n %t;
//   fractions of the second: %3f %6f %9f (digits only), %.3f %.6f %.9f (a point and the digits),
//   %f (nine digits), %.f (a point and the fewest of 3, 6 or 9 digits that show it exactly, nothing
//   when the time is a whole second). Digits are cut, never rounded. Any other directive stays as
//   written.
// e.g. "%Y%m%d_%H%M%S_%3f" → "20260112_093015_042", "%Y-%m-%d %H:%M:%S%.3f" → "2026-01-12 09:30:15.042"
std::string format_local_time(SystemTime time, std::string_view pattern);

// RFC 3339 in the local zone, offset always as sign, hours, ":" and minutes (never "Z"), with a
// fraction of 0, 3, 6 or 9 digits: "2025-03-07T14:05:09.250+01:00", "2025-03-07T14:05:09+05:30".
std::string to_rfc3339_local(SystemTime time);
// The local calendar date "YYYY-MM-DD" and month "YYYY-MM".
std::string local_date_text(SystemTime time);
std::string local_month_text(SystemTime time);

// Reads an RFC 3339 date-time with offset ("Z" or "±hh:mm"; "T", "t" or a space between date and
// time; any number of fraction digits) and gives its Unix time in whole seconds, fraction dropped.
// Absent when the text is not such a date-time.
std::optional<std::int64_t> parse_rfc3339_unix_seconds(std::string_view text);

} // namespace korivane
