#include "router/clients/relay_events.h"

#include "util/json/writer.h"

namespace korivane {

std::vector<RelayEvent> take_relay_status_events(ManagedClient& client)
{
    std::vector<RelayEvent> events;
    if (auto const balance = client.coin_balance())
        events.push_back({ COIN_BALANCE_UPDATE_EVENT, json::dump(json::Value(*balance)) });
    if (auto const tier = client.take_auto_tier())
        events.push_back(
            { TIER_AUTO_SELECTED_EVENT, json::dump(json::Value::array({ tier->tier, tier->price })) });
    return events;
}

bool is_insufficient_coins(Error const& error)
{
    return error.render() == INSUFFICIENT_COINS;
}

} // namespace korivane
