/*
 * Counts model tokens per local day and month and keeps the counts in a JSON file. Loading and
 * recording both roll the periods first, so stale counters are zeroed before they are read or
 * added to. Recording and resetting save at once, while rolling alone changes only memory.
 */
#include "usage/usage.h"

#include <system_error>

#include "util/atomic_file.h"
#include "util/file_io.h"
#include "util/time.h"
#include "util/unicode.h"

namespace korivane {

UsageLedger new_usage_ledger(Clock const& clock)
{
    auto const now = system_time_now(clock);
    UsageLedger ledger;
    ledger.date = local_date_text(now);
    ledger.month = local_month_text(now);
    ledger.last_updated = to_rfc3339_local(now);
    return ledger;
}

void roll_usage_period(UsageLedger& ledger, Clock const& clock)
{
    auto const now = system_time_now(clock);
    if (auto date = local_date_text(now); date != ledger.date) {
        // Entries stay with zero counts, so a model used earlier remains listed. Going from the
        // 14th to the 15th clears only the daily pair; the month is checked separately below.
        for (auto& [key, usage] : ledger.models) {
            usage.daily_in = 0;
            usage.daily_out = 0;
        }
        ledger.date = std::move(date);
    }
    if (auto month = local_month_text(now); month != ledger.month) {
        for (auto& [key, usage] : ledger.models) {
            usage.monthly_in = 0;
            usage.monthly_out = 0;
        }
        ledger.month = std::move(month);
    }
}

void record_usage(UsageLedger& ledger, std::string_view provider, std::string_view model,
                  std::uint64_t input_tokens, std::uint64_t output_tokens, Clock const& clock)
{
    // Must come before the additions, or the first request after midnight would be added to
    // yesterday's counts and then wiped with them.
    roll_usage_period(ledger, clock);
    std::string key;
    key.reserve(provider.size() + 1 + model.size());
    key.append(provider).append("|").append(model);
    // A model seen for the first time gets a new entry with all counters at zero.
    auto& usage = ledger.models[key];
    // Plain unsigned additions: they wrap modulo 2^64.
    usage.daily_in += input_tokens;
    usage.monthly_in += input_tokens;
    usage.daily_out += output_tokens;
    usage.monthly_out += output_tokens;
    ledger.last_updated = to_rfc3339_local(system_time_now(clock));
    save_usage_ledger(ledger);
}

UsageLedger load_usage_ledger(std::filesystem::path const& path, Clock const& clock)
{
    auto ledger = new_usage_ledger(clock);
    ledger.path = path;
    // The two tests cover a failed read and a missing file. In either case, as with invalid UTF-8
    // or unusable JSON, the fresh ledger stands.
    if (auto text = read_file_if_exists(path); text && *text) {
        if (unicode::is_valid_utf8(**text)) {
            if (auto stored = usage_ledger_from_json(**text)) {
                // Moved member by member because the parsed ledger has an empty path, which would
                // overwrite the one set above.
                ledger.date = std::move(stored->date);
                ledger.month = std::move(stored->month);
                ledger.models = std::move(stored->models);
                ledger.last_updated = std::move(stored->last_updated);
            }
        }
    }
    roll_usage_period(ledger, clock);
    return ledger;
}

void save_usage_ledger(UsageLedger const& ledger)
{
    std::error_code ignored;
    // A bare file name has no parent folder, so there is nothing to create.
    if (auto const folder = ledger.path.parent_path(); !folder.empty())
        std::filesystem::create_directories(folder, ignored);
    // Written whole through a temporary file, so that a crash or a full disk mid-write can never
    // leave a torn file, which the next start would have to discard with all its counts.
    (void)write_file_atomically(ledger.path, usage_ledger_to_json(ledger));
}

std::string usage_ledger_to_json(UsageLedger const& ledger)
{
    return json::to_indented(ledger);
}

Result<UsageLedger> usage_ledger_from_json(std::string_view text)
{
    return json::from_text<UsageLedger>(text);
}

void reset_usage_ledger(UsageLedger& ledger, Clock const& clock)
{
    auto fresh = new_usage_ledger(clock);
    ledger.date = std::move(fresh.date);
    ledger.month = std::move(fresh.month);
    ledger.models.clear();
    ledger.last_updated = std::move(fresh.last_updated);
    save_usage_ledger(ledger);
}

} // namespace korivane
