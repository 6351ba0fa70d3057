#pragma once

#include "account/hosted_account.h"
#include "app/app_state.h"

namespace korivane {

class CommandTable;

// The hosted account's configuration, read from the settings in force: never waits for a model
// exchange, so the sign-in and the balance of a panel page that starts meanwhile go ahead.
Result<BackendConfig> hosted_backend_config(Guarded<AiConfig>& settings_in_force);

// The account services over the application state; none of them waits for a model exchange.
Result<AccountServices> account_services(std::shared_ptr<AppState> const& state,
                                         Clock const& clock = SystemClock::instance());

// Sign-in, e-mail and password, Google, account information, coins and checkout.
void add_account_commands(CommandTable& table);

} // namespace korivane
