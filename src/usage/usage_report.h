#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/usage.h"
#include "util/json/json.h"

namespace korivane {

// One row of the usage view: a ledger entry with its estimated cost in dollars.
struct UsageRow {
    std::string provider;
    std::string model;
    std::uint64_t daily_in { 0 };
    std::uint64_t daily_out { 0 };
    std::uint64_t monthly_in { 0 };
    std::uint64_t monthly_out { 0 };
    std::optional<double> daily_cost;
    std::optional<double> monthly_cost;
    bool free { false };
    bool operator==(UsageRow const&) const = default;
};

// clang-format off
constexpr auto json_record(json::Tag<UsageRow>)
{
    return json::record("UsageRow",
        json::required("provider", &UsageRow::provider),
        json::required("model", &UsageRow::model),
        json::required("daily_in", &UsageRow::daily_in),
        json::required("daily_out", &UsageRow::daily_out),
        json::required("monthly_in", &UsageRow::monthly_in),
        json::required("monthly_out", &UsageRow::monthly_out),
        json::required("daily_cost", &UsageRow::daily_cost),
        json::required("monthly_cost", &UsageRow::monthly_cost),
        json::required("free", &UsageRow::free));
}
// clang-format on

struct UsageReport {
    std::vector<UsageRow> rows;
    bool operator==(UsageReport const&) const = default;
};

// clang-format off
constexpr auto json_record(json::Tag<UsageReport>)
{
    return json::record("UsageReport", json::required("rows", &UsageReport::rows));
}
// clang-format on

enum class PriceMatch { exact, prefix };

// Dollars per million tokens of one model or model family.
struct ModelPrice {
    PriceMatch match;
    std::string_view model;
    double input_per_million;
    double output_per_million;
};

// The built-in price table.
std::vector<ModelPrice> const& price_table();

// The estimated cost in dollars: 0 for the local Ollama server, nothing through the hosted relay
// (it is paid in coins) and for models that the table does not know.
std::optional<double> model_price(std::string_view provider, std::string_view model,
                                  std::uint64_t input_tokens, std::uint64_t output_tokens);

// One row per ledger entry, in key order.
std::vector<UsageRow> usage_rows(std::map<std::string, ModelUsage> const& models);

// The report as the JSON object {"rows":[…]}, compact.
std::string usage_report_to_json(UsageReport const& report);

} // namespace korivane
