/*
 * Turns a ledger of token counts, keyed by provider and model, into rows with estimated dollar
 * costs and writes them out as JSON. usage_rows splits each key and asks model_price twice, for
 * the daily and the monthly counts; model_price searches the fixed table behind price_table. An
 * absent cost means that no dollar figure applies or is known, which stays distinct from a cost of
 * zero.
 */
#include "usage/usage_report.h"

#include <algorithm>

namespace korivane {

std::vector<ModelPrice> const& price_table()
{
    using enum PriceMatch;
    // The lookup takes the first row that matches, so an exact price for a model that a prefix row
    // also covers must stand above that prefix row.
    static std::vector<ModelPrice> const table = {
        { prefix, "claude-haiku", 1.00, 5.00 },
        { prefix, "claude-opus", 5.00, 25.00 },
        { prefix, "gemini-3.1-pro", 2.00, 12.00 },
        { prefix, "gemini-3-pro", 2.00, 12.00 },
        { exact, "claude-sonnet-5", 2.00, 10.00 },
        { exact, "claude-sonnet-4-6", 3.00, 15.00 },
        { exact, "gemini-2.5-flash", 0.30, 2.50 },
        { exact, "gemini-2.5-flash-lite", 0.10, 0.40 },
        { exact, "gemini-3-flash-preview", 1.50, 9.00 },
        { exact, "gemini-3.5-flash", 1.50, 9.00 },
        { exact, "gemini-3.5-flash-lite", 0.30, 2.50 },
        { exact, "gemini-3.7-flash", 0.75, 3.75 },
        { exact, "gemini-3.8-flash", 0.75, 3.75 },
        { exact, "gemini-4-argon", 2.00, 10.00 },
        { exact, "gemini-4-hydrogen", 1.50, 7.50 },
        { exact, "gpt-5.4", 2.50, 15.00 },
        { exact, "gpt-5.4-mini", 0.75, 4.50 },
        { exact, "gpt-5.5", 5.00, 30.00 },
        { exact, "gpt-5.6-luna", 0.10, 0.60 },
        { exact, "gpt-5.6-sol", 5.00, 30.00 },
        { exact, "gpt-5.6-terra", 2.50, 15.00 },
        { exact, "gpt-6-astra", 10.00, 50.00 },
        { exact, "gpt-6-luna", 0.10, 0.50 },
        { exact, "gpt-6-sol", 2.00, 10.00 },
        { exact, "gpt-6.1-sol", 2.00, 10.00 },
        { exact, "deepseek-flash", 0.30, 1.20 },
        { exact, "deepseek-v4-flash", 0.30, 1.20 },
        { exact, "deepseek-v4-flash-vision-exp", 0.30, 1.20 },
        { exact, "deepseek-v4-pro", 1.32, 3.96 },
        { exact, "kimi-k3", 2.82, 14.10 },
        { exact, "kimi/kimi-k3", 2.82, 14.10 },
        { exact, "qwen3.6-flash", 0.10, 1.00 },
        { exact, "qwen3.6-plus", 0.16, 2.87 },
        { exact, "qwen3.7-flash", 0.03, 0.13 },
        { exact, "qwen3.7-plus", 0.28, 1.13 },
        { exact, "qwen3.8-max", 2.00, 6.00 },
        { exact, "qwen3.8-omni-flash", 0.11, 0.38 },
        { exact, "qwen4-max", 1.50, 4.50 },
    };
    return table;
}

std::optional<double> model_price(std::string_view provider, std::string_view model,
                                  std::uint64_t input_tokens, std::uint64_t output_tokens)
{
    // Both provider checks come before the lookup, so a model name that is also in the table gets
    // no table price under these providers.
    if (provider == "managed")
        return std::nullopt;
    if (provider == "ollama")
        return 0.0;
    auto const& table = price_table();
    // An exact row must equal the whole name: "gemini-2.5-flash" does not catch
    // "gemini-2.5-flash-lite", which has its own, lower price. A prefix row accepts any ending
    // after its text.
    auto const row = std::ranges::find_if(table, [&](ModelPrice const& price) {
        return price.match == PriceMatch::exact ? model == price.model : model.starts_with(price.model);
    });
    if (row == table.end())
        return std::nullopt;
    // Converting before dividing keeps counts below a million from becoming zero. For
    // "claude-haiku", 2,000,000 tokens in and 500,000 out give 2 * 1.00 + 0.5 * 5.00 = 4.50.
    return static_cast<double>(input_tokens) / 1'000'000.0 * row->input_per_million +
           static_cast<double>(output_tokens) / 1'000'000.0 * row->output_per_million;
}

std::vector<UsageRow> usage_rows(std::map<std::string, ModelUsage> const& models)
{
    std::vector<UsageRow> rows;
    rows.reserve(models.size());
    for (auto const& [key, usage] : models) {
        std::string_view const whole(key);
        // Only the first bar separates: "a|b|c" gives provider "a" and model "b|c". A key without
        // a bar leaves the provider empty, and the row is then priced by its model name alone.
        auto const bar = whole.find('|');
        UsageRow row;
        if (bar != std::string_view::npos) {
            row.provider = whole.substr(0, bar);
            row.model = whole.substr(bar + 1);
        } else {
            row.model = whole;
        }
        row.daily_in = usage.daily_in;
        row.daily_out = usage.daily_out;
        row.monthly_in = usage.monthly_in;
        row.monthly_out = usage.monthly_out;
        row.daily_cost = model_price(row.provider, row.model, usage.daily_in, usage.daily_out);
        row.monthly_cost = model_price(row.provider, row.model, usage.monthly_in, usage.monthly_out);
        row.free = row.provider == "ollama";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string usage_report_to_json(UsageReport const& report)
{
    return json::to_compact(report);
}

} // namespace korivane
