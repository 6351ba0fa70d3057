#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/secret_store.h"
#include "util/result.h"

namespace korivane {

// What `.env` and the stored sign-in file hold in place of a secret that lives in the vault.
inline constexpr std::string_view VAULT_MARKER = "stored-in-credential-manager";

// The six provider API keys, in the order in which they are migrated, read and saved.
inline constexpr std::array<std::string_view, 6> API_KEY_NAMES = {
    "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENAI_API_KEY",
    "DEEPSEEK_API_KEY",  "QWEN_API_KEY",   "CUSTOM_API_KEY",
};

inline constexpr std::string_view SHARED_TARGET_PREFIX = "Korivane/";
// A process with its own data folder keeps its own secrets, so that it never overwrites or deletes
// those of the normal installation.
inline constexpr std::string_view ISOLATED_TARGET_PREFIX = "Korivane-isolated/";

bool is_api_key_name(std::string_view key);

// The prefix followed directly by the key name, e.g. "Korivane/ANTHROPIC_API_KEY".
std::string credential_target(std::string_view prefix, std::string_view key);

// Reads one target; the key name appears only in the log line. Nothing when the secret is missing,
// empty or cannot be read (the last is logged). Invalid UTF-8 is decoded with U+FFFD.
std::optional<std::string> cred_read(SecretStore& store, std::string_view target, std::string_view key);

// API keys and the stored sign-in in the desktop's secret store, under the shared or the isolated
// set of names. No operation fails: a refusal is logged and reported as nothing or false, and the
// caller keeps its plaintext copy. Blocking (see SecretStore): call from a worker thread.
class CredentialVault {
public:
    // `isolated` is true while the process runs with its own data folder.
    CredentialVault(SecretStore& store, bool isolated) : m_store(store), m_isolated(isolated) {}

    // The stored value; an isolated process that finds none of an API key falls back to the
    // shared one, so it can use the keys of the normal installation (but not its sign-in).
    std::optional<std::string> read_api_key(std::string_view key) const;
    // True when the store accepted the value.
    bool store_api_key(std::string_view key, std::string_view value) const;
    // True when a secret was deleted.
    bool delete_api_key(std::string_view key) const;

    std::string_view prefix() const { return m_isolated ? ISOLATED_TARGET_PREFIX : SHARED_TARGET_PREFIX; }

    // What this process's own target of the key holds, byte for byte (no fallback to the shared one),
    // or the store's error.
    Result<std::optional<std::string>> held_api_key(std::string_view key) const;
    // Puts a target back as held_api_key found it: the earlier secret again, or none. False (and
    // logged) when the store refuses or throws.
    bool put_back_api_key(std::string_view key, std::optional<std::string> const& held) const;

private:
    SecretStore& m_store;
    bool m_isolated;
};

// A target that a failed save could not put back as it found it.
struct KeyLeftStored {
    std::string key;
    // The target held no secret before the save, and the new one could not be erased.
    bool added;
};

// The API keys one save stores, with what each target held before. Until the save commits, a save
// that ends in any way (an error, an exception) leaves the vault as it found it: the keys are put
// back when this goes, if not before.
class ApiKeysStored {
public:
    explicit ApiKeysStored(CredentialVault const& vault) : m_vault(vault) {}
    ApiKeysStored(ApiKeysStored const&) = delete;
    ApiKeysStored& operator=(ApiKeysStored const&) = delete;
    ~ApiKeysStored();

    // Stores the key as store_api_key does, once what its target holds is known: a target that cannot
    // be read is not written, since it could not be put back. True when the store accepted the value.
    bool store(std::string_view key, std::string_view value);
    // The keys stay as stored: the save that stored them is in force.
    void commit() { m_replaced.clear(); }
    // Puts every target stored back as it was now, the last stored first, and forgets them. Answers
    // the targets the store would not put back (each logged), in the order they were stored.
    std::vector<KeyLeftStored> put_back();

private:
    struct Replaced {
        std::string key;
        std::optional<std::string> held;
    };
    CredentialVault const& m_vault;
    std::vector<Replaced> m_replaced;
};

// The vault over the platform's secret store, isolated while the process has its own data folder.
CredentialVault make_credential_vault(Platform const& platform);

} // namespace korivane
