// Runs inside the private session bus and keyring of with_secret_service.sh: one test per process.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "credvault/vault.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/libsecret_store.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// The value read, failing the test when the store refused.
std::optional<std::string> read_ok(SecretStore& store, std::string_view target)
{
    // Two layers come back: the outer one is empty when the store refused, the inner one when it
    // answered but holds nothing under the target.
    auto value = store.read(target);
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().render());
    // EXPECT does not stop the test, so a refusal is turned into "nothing stored" here and the
    // caller can go on.
    return value.value_or(std::nullopt);
}

// Declared first so that, run in one process with the others, it meets no bus connection that an
// earlier test has opened (GIO keeps a working connection to the session bus for reuse).
TEST(LibsecretStore, RefusesAtOnceWithoutASecretService)
{
    auto const nowhere = std::filesystem::temp_directory_path() / "korivane-no-such-bus";
    // Copied into a string because the setenv below may invalidate the pointer from getenv. An
    // unset variable is kept as an empty string, which the end of the test turns back into unset.
    std::string const saved =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.string()).c_str(), 1);

    auto store = make_libsecret_store();
    auto read = store->read("Korivane/ANTHROPIC_API_KEY");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "the secret service is not available");
    EXPECT_FALSE(store->write("Korivane/ANTHROPIC_API_KEY", "sk-1").has_value());
    EXPECT_FALSE(store->erase("Korivane/ANTHROPIC_API_KEY").has_value());

    // Capturing starts after the direct store calls, so the lines checked below come from the
    // vault. It turns the store's errors into false or nullopt and leaves the reason in the log.
    log::CaptureScope capture;
    CredentialVault const vault(*store, false);
    EXPECT_FALSE(vault.store_api_key("ANTHROPIC_API_KEY", "sk-1"));
    EXPECT_EQ(vault.read_api_key("ANTHROPIC_API_KEY"), std::nullopt);
    EXPECT_TRUE(capture.contains(
        log::Level::warn, "[credvault] secret store write failed for ANTHROPIC_API_KEY — keeping plaintext "
                          "fallback"));
    // The logged text has the store's message followed by its cause, while message() above gave
    // the first part alone.
    EXPECT_TRUE(capture.contains(log::Level::warn,
                                 "[credvault] secret store read failed for ANTHROPIC_API_KEY: the "
                                 "secret service is not available: Could not connect: No such "
                                 "file or directory"));

    if (saved.empty())
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(LibsecretStore, StoresReadsReplacesAndDeletesByTarget)
{
    auto store = make_libsecret_store();
    ASSERT_EQ(read_ok(*store, "Korivane/GEMINI_API_KEY"), std::nullopt);

    ASSERT_TRUE(store->write("Korivane/GEMINI_API_KEY", "first").has_value());
    // The second write to a target replaces the value. The umlaut and the emoji check that text
    // outside ASCII comes back unchanged.
    ASSERT_TRUE(store->write("Korivane/GEMINI_API_KEY", "schlüssel-🔑").has_value());
    // The same key name under another prefix is a separate entry, which neither the write above
    // nor the erase below may touch.
    ASSERT_TRUE(store->write("Korivane-isolated/GEMINI_API_KEY", "isolated").has_value());
    EXPECT_EQ(read_ok(*store, "Korivane/GEMINI_API_KEY"), "schlüssel-🔑");
    EXPECT_EQ(read_ok(*store, "Korivane-isolated/GEMINI_API_KEY"), "isolated");

    // Erase tells "removed" from "was not there" by its value; a missing entry is not an error.
    EXPECT_EQ(store->erase("Korivane/GEMINI_API_KEY"), true);
    EXPECT_EQ(store->erase("Korivane/GEMINI_API_KEY"), false);
    EXPECT_EQ(read_ok(*store, "Korivane/GEMINI_API_KEY"), std::nullopt);
    EXPECT_EQ(read_ok(*store, "Korivane-isolated/GEMINI_API_KEY"), "isolated");
}

TEST(LibsecretStore, VaultOfAnIsolatedProcessFallsBackToSharedApiKeysOnly)
{
    auto store = make_libsecret_store();
    // Both vaults sit on one store, so the separation checked here comes from the flag and not
    // from separate storage.
    CredentialVault const shared(*store, false);
    CredentialVault const isolated(*store, true);
    ASSERT_TRUE(shared.store_api_key("OPENAI_API_KEY", "sk-shared"));
    ASSERT_TRUE(shared.store_api_key("SUPABASE_SESSION", "{\"access_token\":\"a\"}"));

    EXPECT_EQ(isolated.read_api_key("OPENAI_API_KEY"), std::optional<std::string>("sk-shared"));
    // The session entry exists in the shared vault, yet the isolated one reports nothing: the
    // fallback covers the API key but not a login session.
    EXPECT_EQ(isolated.read_api_key("SUPABASE_SESSION"), std::nullopt);
    // From here the isolated vault's own value hides the shared one. Its delete must remove just
    // that value, which the last read through the shared vault proves.
    ASSERT_TRUE(isolated.store_api_key("OPENAI_API_KEY", "sk-isolated"));
    EXPECT_EQ(isolated.read_api_key("OPENAI_API_KEY"), std::optional<std::string>("sk-isolated"));
    EXPECT_TRUE(isolated.delete_api_key("OPENAI_API_KEY"));
    EXPECT_EQ(shared.read_api_key("OPENAI_API_KEY"), std::optional<std::string>("sk-shared"));
}

// Declared last: the keyring cannot be unlocked again without a prompt.
TEST(LibsecretStore, RefusesALockedDefaultCollectionWithoutPrompting)
{
    auto store = make_libsecret_store();
    // Writing while the collection is still open shows that the store works, so the later refusals
    // come from the lock.
    ASSERT_TRUE(store->write("Korivane/QWEN_API_KEY", "sk-q").has_value());

    GErrorOut error;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    ASSERT_TRUE(service) << error.message();
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    ASSERT_TRUE(collection) << error.message();
    // A one-node list on the stack is enough for the call. It borrows the pointer that the
    // collection handle still owns, so there is no list to free.
    GList objects { collection.get(), nullptr, nullptr };
    // The result is the number of objects locked; 1 means the collection really is locked before
    // the store is tried.
    ASSERT_EQ(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, error.out()), 1)
        << error.message();

    auto read = store->read("Korivane/QWEN_API_KEY");
    auto write = store->write("Korivane/QWEN_API_KEY", "sk-new");
    auto erase = store->erase("Korivane/QWEN_API_KEY");
    // Each result is checked for failure first, because error() may not be called on one that
    // holds a value.
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(write.has_value());
    ASSERT_FALSE(erase.has_value());
    for (auto const* failure : { &read.error(), &write.error(), &erase.error() })
        EXPECT_EQ(failure->message(), "the secret service's default collection is locked");
}

} // namespace
} // namespace korivane
