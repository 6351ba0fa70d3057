#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json/json.h"
#include "util/result.h"

namespace korivane {

// One model's tokens for the current local day and month.
struct ModelUsage {
    std::uint64_t daily_in { 0 };
    std::uint64_t daily_out { 0 };
    std::uint64_t monthly_in { 0 };
    std::uint64_t monthly_out { 0 };
    bool operator==(ModelUsage const&) const = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ModelUsage>)
{
    return json::record("ModelUsage",
        json::required("daily_in", &ModelUsage::daily_in),
        json::required("daily_out", &ModelUsage::daily_out),
        json::required("monthly_in", &ModelUsage::monthly_in),
        json::required("monthly_out", &ModelUsage::monthly_out));
}
// clang-format on

// The token ledger kept in `usage.json`. It has no lock of its own: the program keeps it behind a
// Guarded lock, shared by the model router, which books each request's tokens, and the usage
// commands, which read and reset it without waiting for a model exchange. The lock is held across
// the file's save, so that the saves land in the order of the changes.
struct UsageLedger {
    std::string date;  // local "%Y-%m-%d" of the daily counters
    std::string month; // local "%Y-%m" of the monthly counters
    // Keyed by provider, "|" and model, in byte order.
    std::map<std::string, ModelUsage> models;
    std::string last_updated;   // local RFC 3339
    std::filesystem::path path; // never written into the file

    bool operator==(UsageLedger const&) const = default;
};

// The file form; the path is not part of it. A file without "models" has none.
// clang-format off
constexpr auto json_record(json::Tag<UsageLedger>)
{
    return json::record("UsageLedger",
        json::required("date", &UsageLedger::date),
        json::required("month", &UsageLedger::month),
        json::field("models", &UsageLedger::models),
        json::required("last_updated", &UsageLedger::last_updated));
}
// clang-format on

// A ledger for the present moment: today's date and month, no models, no file.
UsageLedger new_usage_ledger(Clock const& clock = SystemClock::instance());

// The ledger of that file, rolled to the present; a fresh ledger when the file is missing or
// cannot be read (its counts are lost at the next save, as they are unusable).
UsageLedger load_usage_ledger(std::filesystem::path const& path,
                              Clock const& clock = SystemClock::instance());

// Zeroes the daily counters when the local date has changed (also backwards) and the monthly ones
// when the month has. Saves nothing.
void roll_usage_period(UsageLedger& ledger, Clock const& clock = SystemClock::instance());

// Adds one request's tokens (wrapping modulo 2^64) and saves.
void record_usage(UsageLedger& ledger, std::string_view provider, std::string_view model,
                  std::uint64_t input_tokens, std::uint64_t output_tokens,
                  Clock const& clock = SystemClock::instance());

// Writes the file atomically; failures are swallowed and the next save tries again.
void save_usage_ledger(UsageLedger const& ledger);

// Replaces the periods, models and stamp by those of a new ledger; the file path stays. Saves.
void reset_usage_ledger(UsageLedger& ledger, Clock const& clock = SystemClock::instance());

// The file form: indented by two spaces, members date, month, models, last_updated.
std::string usage_ledger_to_json(UsageLedger const& ledger);
// Reads the file form; the path of the result is empty.
Result<UsageLedger> usage_ledger_from_json(std::string_view text);

} // namespace korivane
