#include "router/clients/relay_events.h"

namespace korivane {

std::vector<RelayEvent> take_relay_status_events(ManagedClient& client)
{
    std::vector<RelayEvent> events;
    if (auto const balance = client.coin_balance())
        events.push_back({ COIN_BALANCE_UPDATE_EVENT, json::Value(*balance).dump() });
    if (auto const tier = client.take_auto_tier())
        events.push_back(
            { TIER_AUTO_SELECTED_EVENT, json::Value::array({ tier->tier, tier->price }).dump() });
    return events;
}

bool is_insufficient_coins(Error const& error)
{
    return error.render() == INSUFFICIENT_COINS;
}

} // namespace korivane
