#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/hosted_account.h"
#include "util/json/json.h"

namespace korivane {

// Who the signed-in user is, as the panel's account view reads it.
struct AccountInfo {
    std::optional<std::string> email;
    bool is_anonymous = false;
    // Sign-in methods such as "email" and "google"; may repeat.
    std::vector<std::string> providers;
};

constexpr auto json_record(json::Tag<AccountInfo>)
{
    return json::record("AccountInfo", json::field("email", &AccountInfo::email),
                        json::field("is_anonymous", &AccountInfo::is_anonymous),
                        json::field("providers", &AccountInfo::providers));
}

// The account of a user record of the auth service (any JSON value; other kinds read as empty).
AccountInfo account_info_from_user(json::Value const& user);

// Asks the auth service who the access token belongs to.
Result<AccountInfo> fetch_user(AccountServices const& services, BackendConfig const& config,
                               std::string_view access_token);

Result<std::string> get_account_info(AccountServices const& services);
// Deletes the signed-in account and puts a new anonymous sign-in in its place.
Result<std::string> delete_account(AccountServices const& services, AppHandle& app);

} // namespace korivane
