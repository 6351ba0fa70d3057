#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "account/supabase_session.h"
#include "credvault/vault.h"
#include "platform/secret_store.h"
#include "util/result.h"

namespace korivane {

// The one copy of the hosted sign-in that the relay client and the account code both read and
// update. The backend rotates refresh tokens, so a second copy would go stale at the first refresh
// made through the other one. Saves every new sign-in in the data folder when it has one.
//
// Safe from any thread; each call holds the inner lock only for the copy. Loading and saving touch
// the secret store, which may block for a few seconds: call from a worker thread.
class HostedSignIn {
public:
    struct Storage {
        std::filesystem::path data_dir;
        SecretStore& store;
        // True while the process runs with its own data folder (its own secret names).
        bool isolated = false;
    };

    // Memory only: nothing is loaded or saved.
    HostedSignIn() = default;
    // Loads the stored sign-in, if any.
    explicit HostedSignIn(Storage storage);

    std::optional<SupabaseSession> current() const;
    // Puts a new sign-in in place and saves it.
    void replace(SupabaseSession session);
    // Forgets the sign-in held in memory; what is stored stays (the account code deletes it).
    void clear();

    // The stored sign-in lives in the secret store, which refused to hand it over (a locked
    // keyring). A new sign-in saved now would point the file away from the user's account, so
    // nothing may be saved until it has been read.
    bool stored_sign_in_unavailable() const;
    // Tries the stored sign-in again (the keyring may have been unlocked since); true when it is
    // now readable or gone, with the sign-in put in place when one is stored.
    bool retry_stored_sign_in();

private:
    void load();

    std::optional<Storage> m_storage;
    mutable std::mutex m_mutex; // guards the two members below
    std::optional<SupabaseSession> m_session;
    bool m_stored_unavailable = false;
};

// Reads the stored sign-in like load_stored_session, but tells a secret store that refuses to
// give the sign-in the file points at (an error) from one that has none (nothing).
Result<std::optional<SupabaseSession>> read_stored_session(std::filesystem::path const& path,
                                                           SecretStore& store, bool isolated);

} // namespace korivane
