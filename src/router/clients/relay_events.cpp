/*
 * Turns the client's recorded status into panel events inside report_status, so values and sign-in
 * cannot change in between, and recognises the out-of-coins error by its exact text.
 */
#include "router/clients/relay_events.h"

#include <utility>

#include "util/json/writer.h"

namespace korivane {

void send_relay_status_events(ManagedClient& client, std::function<void(RelayEvent)> const& send)
{
    client.report_status([&](RelayStatus& status) {
        if (status.coin_balance)
            send({ COIN_BALANCE_UPDATE_EVENT, json::dump(json::Value(*status.coin_balance)) });
        // Emptied before sending, so the next call does not repeat it.
        if (auto const tier = std::exchange(status.auto_tier, std::nullopt))
            send({ TIER_AUTO_SELECTED_EVENT, json::dump(json::Value::array({ tier->tier, tier->price })) });
    });
}

bool is_insufficient_coins(Error const& error)
{
    return error.render() == INSUFFICIENT_COINS;
}

} // namespace korivane
