#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "account/supabase_session.h"
#include "credvault/vault.h"
#include "platform/secret_store.h"
#include "util/clock.h"
#include "util/result.h"

namespace korivane {

// The refusal of a sign-in that would have to replace one the locked keyring still holds.
inline constexpr std::string_view SIGN_IN_KEYRING_LOCKED =
    "Your Korivane sign-in is kept in the system keyring, which is locked. Unlock the keyring (for example "
    "with your desktop's Passwords and Keys application) and try again.";

// The one copy of the hosted sign-in that the relay client and the account code both read and
// update. The backend rotates refresh tokens, so a second copy would go stale at the first refresh
// made through the other one. Saves every new sign-in in the data folder when it has one.
//
// Safe from any thread; each call holds the inner lock only for the copy. Loading and saving touch
// the secret store, which may block for a few seconds: call from a worker thread.
//
// The sign-in lock serialises refreshes: the backend rotates the refresh token at each refresh, so
// two refreshes of one sign-in would spend it twice and the second would fail. It is the innermost
// lock of the program: taken while the router's lock may be held (the relay refreshes inside it),
// held only across one refresh request and the save of its result, and nothing waits for any
// other lock while holding it.
class HostedSignIn {
public:
    // Renews an expiring sign-in at the backend; blocking, bounded by its own time-outs. Called with
    // the sign-in lock held, so it must not wait for any lock.
    using Refresh = std::function<Result<SupabaseSession>(SupabaseSession const& expiring)>;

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

    // The current sign-in with its number: a number of its own for each sign-in that takes the
    // place of another or ends one (signing in, signing out, a deleted account); a refresh keeps
    // it. What the backend answers for a sign-in is the account's only while its number is current.
    struct Numbered {
        std::optional<SupabaseSession> session;
        std::uint64_t number = 0;
    };
    Numbered current_numbered() const;
    std::uint64_t current_number() const;
    // Runs `report` while the sign-in with that number is current, and keeps it current until
    // `report` returns: a sign-in or sign-out waits, so what `report` sends about the account goes
    // out before anything sent after the change. False, without running it, when another sign-in
    // has taken its place. `report` runs under the inner lock: it must not wait for anything.
    bool while_current(std::uint64_t number, std::function<void()> const& report) const;
    // Puts a new sign-in in place and saves it (a failed save is logged). Waits for a refresh under
    // way, so the refresh cannot overwrite it afterwards.
    void replace(SupabaseSession session);

    // The sign-in to use now: nothing when there is none; the held one while it stays valid for
    // more than a minute; else, under the sign-in lock, the one `refresh` gives, put in place and
    // saved. A caller that waited for another's refresh finds the refreshed sign-in and uses it
    // without refreshing again. A failed refresh returns its error and keeps the sign-in.
    Result<std::optional<SupabaseSession>> fresh(Clock const& clock, Refresh const& refresh);
    // Forgets the sign-in held in memory; what is stored stays (the account code deletes it).
    void clear();
    // Forgets the sign-in and deletes the stored one (the file and the secret-store entry), so that
    // the account it belonged to is no longer used. Waits for a refresh under way.
    void forget();

    // The stored sign-in lives in the secret store, which refused to hand it over (a locked
    // keyring). A new sign-in saved now would point the file away from the user's account, so
    // nothing may be saved until it has been read.
    bool stored_sign_in_unavailable() const;
    // Tries the stored sign-in again (the keyring may have been unlocked since); true when it is
    // now readable or gone, with the sign-in put in place when one is stored.
    bool retry_stored_sign_in();

private:
    void load();
    // A refresh renews the same sign-in; anything else puts another in its place.
    enum class Renewal { same_sign_in, another_sign_in };
    // Saves and installs; the caller holds the sign-in lock.
    void install(SupabaseSession session, Renewal renewal);
    // Puts another sign-in (or none) in place of the current one; the caller holds the inner lock.
    void change_locked(std::optional<SupabaseSession> session);

    std::optional<Storage> m_storage;
    // The sign-in lock: held from reading an expiring sign-in until its replacement is saved.
    std::mutex m_refresh_mutex;
    // Guards the members below; taken inside the sign-in lock and inside the relay client's status
    // lock, and held while a `while_current` report posts its events.
    mutable std::mutex m_mutex;
    std::optional<SupabaseSession> m_session;
    std::uint64_t m_number = 0;
    bool m_stored_unavailable = false;
};

// Reads the stored sign-in like load_stored_session, but tells a secret store that refuses to
// give the sign-in the file points at (an error) from one that has none (nothing).
Result<std::optional<SupabaseSession>> read_stored_session(std::filesystem::path const& path,
                                                           SecretStore& store, bool isolated);

} // namespace korivane
