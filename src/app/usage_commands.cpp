#include "app/usage_commands.h"

namespace korivane {

std::string get_usage(std::mutex& router_lock, UsageLedger& ledger, Clock const& clock)
{
    UsageReport report;
    {
        std::lock_guard guard(router_lock);
        roll_usage_period(ledger, clock);
        report.rows = usage_rows(ledger.models);
    }
    return usage_report_to_json(report);
}

std::string reset_usage(std::mutex& router_lock, UsageLedger& ledger, Clock const& clock)
{
    std::lock_guard guard(router_lock);
    reset_usage_ledger(ledger, clock);
    return "null";
}

} // namespace korivane
