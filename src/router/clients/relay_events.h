#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "router/clients/relay_client.h"

namespace korivane {

// One event for the panel, with its payload as JSON text.
struct RelayEvent {
    std::string_view name;
    std::string payload_json;
    bool operator==(RelayEvent const&) const = default;
};

inline constexpr std::string_view COIN_BALANCE_UPDATE_EVENT = "coin_balance_update";
inline constexpr std::string_view TIER_AUTO_SELECTED_EVENT = "tier_auto_selected";
inline constexpr std::string_view INSUFFICIENT_COINS_EVENT = "insufficient_coins";

// Sends what the guidance flows tell the panel after a relay request: the coin balance (a number;
// it stays in the client, so every request reports the latest) and the tier the relay chose by
// itself (["tier", price]; taken out, so each choice is reported once). Nothing when the sign-in
// those came for is no longer current; sent while it stays current, so a sign-out's news of the
// account change always comes after them. `send` must not wait (it posts the event).
void send_relay_status_events(ManagedClient& client, std::function<void(RelayEvent)> const& send);

// True for the error of a request refused for lack of coins, which the panel hears about as
// insufficient_coins.
bool is_insufficient_coins(Error const& error);

} // namespace korivane
