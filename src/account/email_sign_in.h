#pragma once

#include <string>
#include <string_view>

#include "account/hosted_account.h"

namespace korivane {

// The password grant; stores nothing. A refusal gives the backend's reason alone, or the
// EMAIL_NOT_CONFIRMED text when the address is still unconfirmed.
Result<SupabaseSession> password_sign_in(AccountServices const& services, BackendConfig const& config,
                                         std::string_view email, std::string_view password);
// Checks a one-time code of the given type; stores nothing. Needs no current sign-in.
Result<SupabaseSession> verify_otp(AccountServices const& services, BackendConfig const& config,
                                   std::string_view type, std::string_view email, std::string_view code);
// Sets the password of the account the access token belongs to.
Result<void> update_user(AccountServices const& services, BackendConfig const& config,
                         std::string_view access_token, std::string_view password);

// Gives the current account an address and a password; the backend mails a code to the address.
Result<void> sign_up_email(AccountServices const& services, std::string_view email,
                           std::string_view password);
Result<void> resend_email_otp(AccountServices const& services, std::string_view email);
// Checks the mailed code and makes the sign-in it gives current.
Result<void> verify_email_otp(AccountServices const& services, AppHandle& app, std::string_view email,
                              std::string_view token);
Result<void> sign_in_email(AccountServices const& services, AppHandle& app, std::string_view email,
                           std::string_view password);

Result<void> request_password_reset(AccountServices const& services, std::string_view email);
// Checks the recovery code, sets the new password and signs in to that account.
Result<void> verify_password_reset(AccountServices const& services, AppHandle& app, std::string_view email,
                                   std::string_view token, std::string_view new_password);
// Proves the current password (for accounts with an e-mail sign-in), then sets the new one.
Result<void> change_password(AccountServices const& services, std::string_view current_password,
                             std::string_view new_password);

} // namespace korivane
