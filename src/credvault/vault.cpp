/*
 * Reads, writes and deletes secrets under a prefixed target name, and lets a save undo its key
 * writes. ApiKeysStored reads what a target holds before writing to it and keeps that value, until
 * commit forgets it or put_back restores it through the vault. The two classes share no lock, and
 * ApiKeysStored holds a reference to its vault, which must outlive it.
 */
#include "credvault/vault.h"

#include <algorithm>
#include <exception>
#include <ranges>
#include <utility>

#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::credvault::imp" };

} // namespace

bool is_api_key_name(std::string_view key)
{
    return std::ranges::find(API_KEY_NAMES, key) != API_KEY_NAMES.end();
}

std::string credential_target(std::string_view prefix, std::string_view key)
{
    std::string target;
    target.reserve(prefix.size() + key.size());
    target.append(prefix);
    target.append(key);
    return target;
}

std::optional<std::string> cred_read(SecretStore& store, std::string_view target, std::string_view key)
{
    auto value = store.read(target);
    // The outer result carries the store's error, the inner optional a missing secret; only the
    // error is logged.
    if (!value) {
        LOG.warn("[credvault] secret store read failed for {}: {}", key, value.error());
        return std::nullopt;
    }
    // An empty secret counts as missing, which lets read_api_key go on to the shared target.
    if (!*value || (*value)->empty())
        return std::nullopt;
    return unicode::from_utf8_lossy(**value);
}

std::optional<std::string> CredentialVault::read_api_key(std::string_view key) const
{
    if (auto value = cred_read(m_store, credential_target(prefix(), key), key))
        return value;
    // A failed read of the isolated target ends up here just as a missing one does. Names outside
    // API_KEY_NAMES never reach the shared set.
    if (m_isolated && is_api_key_name(key))
        return cred_read(m_store, credential_target(SHARED_TARGET_PREFIX, key), key);
    return std::nullopt;
}

bool CredentialVault::store_api_key(std::string_view key, std::string_view value) const
{
    if (auto stored = m_store.write(credential_target(prefix(), key), value); !stored) {
        LOG.warn("[credvault] secret store write failed for {} — keeping plaintext fallback", key);
        return false;
    }
    return true;
}

CredentialVault make_credential_vault(Platform const& platform)
{
    return CredentialVault(*platform.secret_store, platform.paths->isolated_data_dir().has_value());
}

bool CredentialVault::delete_api_key(std::string_view key) const
{
    auto deleted = m_store.erase(credential_target(prefix(), key));
    // A refusal and a target with nothing to erase both answer false.
    if (!deleted || !*deleted) {
        LOG.debug("[credvault] secret store found nothing for {}", key);
        return false;
    }
    return true;
}

Result<std::optional<std::string>> CredentialVault::held_api_key(std::string_view key) const
{
    // Skips cred_read on purpose: its lossy decoding and its treatment of empty values would make
    // the put-back differ from what was there.
    return m_store.read(credential_target(prefix(), key));
}

bool CredentialVault::put_back_api_key(std::string_view key, std::optional<std::string> const& held) const
{
    auto const target = credential_target(prefix(), key);
    auto const refusal = [&]() -> std::optional<Error> {
        // A store that throws refuses that target alone: a failed save still puts back the others.
        try {
            if (held) {
                auto written = m_store.write(target, *held);
                return written ? std::nullopt : std::optional(std::move(written.error()));
            }
            // Erasing a target that is already empty is no error, so it counts as put back.
            auto erased = m_store.erase(target);
            return erased ? std::nullopt : std::optional(std::move(erased.error()));
        } catch (std::exception const& thrown) {
            return Error(thrown.what());
        }
    }();
    if (refusal)
        LOG.warn("[credvault] secret store could not put back the earlier {}: {}", key, *refusal);
    return !refusal;
}

bool ApiKeysStored::store(std::string_view key, std::string_view value)
{
    auto held = m_vault.held_api_key(key);
    if (!held) {
        LOG.warn("[credvault] secret store read failed for {} — keeping plaintext fallback: {}", key,
                 held.error());
        return false;
    }
    if (!m_vault.store_api_key(key, value))
        return false;
    // Recorded only after an accepted write, so put_back leaves refused keys alone.
    m_replaced.push_back({ std::string(key), std::move(*held) });
    return true;
}

ApiKeysStored::~ApiKeysStored()
{
    // An exception leaving a destructor would end the program. After commit or put_back the list
    // is empty and this does nothing.
    try {
        (void)put_back();
    } catch (...) {
        // Only the log is left to say it: put_back has logged each key it could not put back.
        LOG.error("[credvault] putting back the keys of a failed save stopped on an exception");
    }
}

std::vector<KeyLeftStored> ApiKeysStored::put_back()
{
    // The list is emptied first, so the destructor does not repeat the work, even when this call
    // ends early on an exception.
    auto replaced = std::exchange(m_replaced, {});
    std::vector<KeyLeftStored> left;
    // Reverse order matters when a key is stored twice: if the target held A and then got B and C,
    // the records are A, B, and writing B then A ends at A.
    for (auto const& [key, held] : replaced | std::views::reverse) {
        if (!m_vault.put_back_api_key(key, held))
            left.push_back({ key, !held.has_value() });
    }
    std::ranges::reverse(left);
    return left;
}

} // namespace korivane
