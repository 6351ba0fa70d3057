/*
 * Makes two signed-in calls to the backend, one reading the coin balance and one asking for a
 * payment page. Both begin with require_session, whose config and access token go into the
 * request, and both turn an unsuccessful reply into an error text. Each returns JSON text, not a
 * C++ value, and keeps nothing between calls.
 */
#include "account/coins.h"

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr double DEFAULT_CHECKOUT_USD = 20.0;

// A body that is no object, a missing key and a value of another type all give the fallback, so an
// odd error body still yields a message.
std::string text_member_or(json::Value const& body, char const* key, std::string fallback)
{
    if (!body.is_object())
        return fallback;
    auto const found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
}

} // namespace

std::string balance_log_text(BalanceResponse const& balance)
{
    std::string const offer =
        balance.promo_offer ? fmt::format("{} coins", balance.promo_offer->coins) : std::string("none live");
    return fmt::format("[promo] balance: tier={} offer={} granted={}", balance.tier, offer,
                       balance.promo_coins_granted);
}

Result<std::string> get_balance(AccountServices const& services)
{
    SignedInCall const call = TRY(require_session(services));
    auto const request =
        function_request(http::Method::get, call.config, "/functions/v1/relay", call.access_token);
    http::Response response = TRY(services.http.send(request));
    if (!response.is_success())
        return fail("get_balance failed ({}): {}", http::status_text(response.status()),
                    body_text_or_empty(response));
    std::string const body = TRY(response.text());
    // The reply goes through the record and is written out again, so the caller gets text built
    // from the parsed fields and not the backend's own bytes.
    BalanceResponse const balance = TRY(json::from_text<BalanceResponse>(body));
    LOG.info("{}", balance_log_text(balance));
    return json::to_compact(balance);
}

Result<std::string> create_checkout(AccountServices const& services, double amount_usd)
{
    SignedInCall const call = TRY(require_session(services));
    // Zero, a negative amount and NaN all fail the comparison and become 20; 5.5 is sent as it is.
    double const amount = amount_usd > 0 ? amount_usd : DEFAULT_CHECKOUT_USD;
    auto request =
        function_request(http::Method::post, call.config, "/functions/v1/create-checkout", call.access_token);
    request.json(json::Value::object({ { "amount_usd", amount } }));
    http::Response response = TRY(services.http.send(request));
    // Parsed before the status is checked because both branches read the body; if parsing fails,
    // that error is returned whatever the status was.
    json::Value const body = TRY(response.json());
    if (response.is_success()) {
        if (body.is_object())
            if (auto const url = body.find("url"); url != body.end() && url->is_string())
                return json::Value(url->get<std::string>()).dump();
        return fail("create-checkout returned no url");
    }
    // A JSON refusal with neither field reads "unknown: ".
    return fail("{}: {}", text_member_or(body, "error", "unknown"), text_member_or(body, "message", ""));
}

} // namespace korivane
