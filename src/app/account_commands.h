#pragma once

#include "account/hosted_account.h"
#include "app/app_state.h"

namespace korivane {

class CommandTable;

// The hosted account's configuration, read under the router's lock.
Result<BackendConfig> hosted_backend_config(std::mutex& router_lock, AiRouter const& router);

// The account services over the application state.
Result<AccountServices> account_services(AppState& state, Clock const& clock = SystemClock::instance());

// Sign-in, e-mail and password, Google, account information, coins and checkout.
void add_account_commands(CommandTable& table);

} // namespace korivane
