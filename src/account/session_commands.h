#pragma once

#include <string>

#include "account/hosted_account.h"

namespace korivane {

// The reply {"signed_in": …} of the sign-in commands.
std::string session_status_json(bool signed_in);

// Makes sure a sign-in is held, signing up anonymously when there is none. A stored sign-in that
// the locked keyring withholds is asked for once more and never signed up over.
Result<std::string> sign_in_anon(AccountServices const& services);
// Whether a sign-in is held (expired or not); sends nothing.
std::string get_session_status(AccountServices const& services);
// Logs the user out at the backend (its outcome ignored) and puts a new anonymous sign-in in place.
Result<std::string> sign_out(AccountServices const& services, AppHandle& app);

} // namespace korivane
