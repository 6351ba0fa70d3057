/*
 * Holds the hosted sign-in in memory, mirrors it to the file and secret store, and renews it for
 * one caller at a time. replace, fresh and forget take m_refresh_mutex for their whole run and
 * m_mutex inside it for short moments; that order must hold everywhere. Plain readers take m_mutex
 * alone, so they are not held up by a refresh request or a save. The number moves when one sign-in
 * gives way to another, which lets while_current drop reports about an earlier account.
 */
#include "account/hosted_sign_in.h"

#include <algorithm>

#include "util/file_io.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::config" };

std::filesystem::path session_file(std::filesystem::path const& data_dir)
{
    return data_dir / SUPABASE_SESSION_FILE;
}

} // namespace

// Has three outcomes: a sign-in, nothing, or an error when the secret store fails.
// HostedSignIn::load relies on the difference to set m_stored_unavailable only for the error.
Result<std::optional<SupabaseSession>> read_stored_session(std::filesystem::path const& path,
                                                           SecretStore& store, bool isolated)
{
    SignInFileContents file = read_sign_in_file(path);
    if (!file.in_vault)
        return std::move(file.session);

    CredentialVault const vault(store, isolated);
    auto vaulted = store.read(credential_target(vault.prefix(), SUPABASE_SESSION_KEY));
    if (!vaulted)
        return std::unexpected(vaulted.error());
    if (!*vaulted || (*vaulted)->empty())
        return std::nullopt;
    // Bad UTF-8 is replaced rather than refused, and an entry that does not parse then counts as
    // no sign-in, not as an error.
    auto session = json::from_text<SupabaseSession>(unicode::from_utf8_lossy(**vaulted));
    if (!session)
        return std::nullopt;
    return *session;
}

HostedSignIn::HostedSignIn(Storage storage) : m_storage(std::move(storage))
{
    load();
}

void HostedSignIn::load()
{
    // The file and the secret store are read before m_mutex is taken, so a slow store does not
    // block readers.
    auto stored =
        read_stored_session(session_file(m_storage->data_dir), m_storage->store, m_storage->isolated);
    std::lock_guard lock(m_mutex);
    if (!stored) {
        LOG.warn("[auth] the stored sign-in is in the secret store, which refused it: {}", stored.error());
        m_stored_unavailable = true;
        return;
    }
    m_stored_unavailable = false;
    // With nothing stored, the sign-in in memory and its number stay as they are.
    if (*stored)
        change_locked(std::move(**stored));
}

std::optional<SupabaseSession> HostedSignIn::current() const
{
    std::lock_guard lock(m_mutex);
    return m_session;
}

HostedSignIn::Numbered HostedSignIn::current_numbered() const
{
    std::lock_guard lock(m_mutex);
    return { m_session, m_number };
}

std::uint64_t HostedSignIn::current_number() const
{
    std::lock_guard lock(m_mutex);
    return m_number;
}

bool HostedSignIn::while_current(std::uint64_t number, std::function<void()> const& report) const
{
    std::lock_guard lock(m_mutex);
    if (number != m_number)
        return false;
    report();
    return true;
}

void HostedSignIn::change_locked(std::optional<SupabaseSession> session)
{
    // The number moves even when the sign-in becomes empty, so work begun for the old account
    // fails the while_current check after a sign-out too.
    m_session = std::move(session);
    ++m_number;
}

void HostedSignIn::replace(SupabaseSession session)
{
    std::lock_guard refreshing(m_refresh_mutex);
    install(std::move(session), Renewal::another_sign_in);
}

Result<std::optional<SupabaseSession>> HostedSignIn::fresh(Clock const& clock, Refresh const& refresh)
{
    std::lock_guard refreshing(m_refresh_mutex);
    // current() takes and releases m_mutex, so other threads can still read the expiring sign-in
    // while the request runs.
    std::optional<SupabaseSession> held = current();
    if (!held)
        return std::nullopt;
    // Read after the lock is ours: a refresh that ended while we waited has renewed the sign-in.
    std::int64_t const now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    if (session_is_fresh(*held, now))
        return held;
    // An error returns from here before install, leaving memory and storage untouched.
    SupabaseSession renewed = TRY(refresh(*held));
    install(renewed, Renewal::same_sign_in);
    return renewed;
}

void HostedSignIn::install(SupabaseSession session, Renewal renewal)
{
    // Saved before m_mutex is taken: readers see the old sign-in until the save attempt is over,
    // and its result does not stop the new one from taking effect.
    if (m_storage)
        save_stored_session(session_file(m_storage->data_dir), session,
                            CredentialVault(m_storage->store, m_storage->isolated));
    std::lock_guard lock(m_mutex);
    // A renewal keeps the number, so reports already under way for this account still pass
    // while_current.
    if (renewal == Renewal::another_sign_in)
        change_locked(std::move(session));
    else
        m_session = std::move(session);
    m_stored_unavailable = false;
}

void HostedSignIn::clear()
{
    std::lock_guard lock(m_mutex);
    change_locked(std::nullopt);
}

void HostedSignIn::forget()
{
    std::lock_guard refreshing(m_refresh_mutex);
    // clear() must release m_mutex before the lock further down takes it again, because std::mutex
    // is not recursive.
    clear();
    if (!m_storage)
        return;
    std::error_code ignored;
    std::filesystem::remove(session_file(m_storage->data_dir), ignored);
    (void)CredentialVault(m_storage->store, m_storage->isolated).delete_api_key(SUPABASE_SESSION_KEY);
    std::lock_guard lock(m_mutex);
    m_stored_unavailable = false;
}

bool HostedSignIn::stored_sign_in_unavailable() const
{
    std::lock_guard lock(m_mutex);
    return m_stored_unavailable;
}

bool HostedSignIn::retry_stored_sign_in()
{
    if (!m_storage)
        return true;
    load();
    return !stored_sign_in_unavailable();
}

} // namespace korivane
