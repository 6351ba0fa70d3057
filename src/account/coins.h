#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/hosted_account.h"
#include "util/json/json.h"

namespace korivane {

// A promotion on offer: its coins and, when it has one, its end (an ISO 8601 text).
struct PromoOffer {
    std::uint32_t coins = 0;
    std::optional<std::string> ends_at;
};

constexpr auto json_record(json::Tag<PromoOffer>)
{
    return json::record("PromoOffer", json::required("coins", &PromoOffer::coins),
                        json::field("ends_at", &PromoOffer::ends_at));
}

// The relay's balance reply: the plan ("paid" spends coins), the balance in millionths of a dollar,
// coins a promotion granted, and the promotion on offer.
struct BalanceResponse {
    std::string tier;
    std::uint64_t coin_balance_microdollars = 0;
    std::uint32_t promo_coins_granted = 0;
    std::optional<PromoOffer> promo_offer;
};

constexpr auto json_record(json::Tag<BalanceResponse>)
{
    return json::record(
        "BalanceResponse", json::required("tier", &BalanceResponse::tier),
        json::required("coin_balance_microdollars", &BalanceResponse::coin_balance_microdollars),
        json::field("promo_coins_granted", &BalanceResponse::promo_coins_granted),
        json::field("promo_offer", &BalanceResponse::promo_offer));
}

// The "[promo]" log line's text for a balance.
std::string balance_log_text(BalanceResponse const& balance);

Result<std::string> get_balance(AccountServices const& services);
// The payment page for an amount in dollars (20 when it is not above 0).
Result<std::string> create_checkout(AccountServices const& services, double amount_usd);

} // namespace korivane
