/*
 * Checks which secret-store entries the credential vault touches, what it returns and what it
 * logs. Most tests put a vault over a FakeSecretStore, call it, then compare the result and often
 * the store's call log, so a superfluous lookup fails just as a wrong value does. The isolated
 * flag selects the key prefix. It also permits a second lookup under the shared prefix, but only
 * for listed API keys. The last test lets the platform's paths decide the flag instead of passing
 * it in.
 */
#include <gtest/gtest.h>

#include "credvault/vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secret_store.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using Strings = std::vector<std::string>;

TEST(CredentialTarget, JoinsPrefixAndKeyName)
{
    EXPECT_EQ(credential_target(SHARED_TARGET_PREFIX, "ANTHROPIC_API_KEY"), "Korivane/ANTHROPIC_API_KEY");
    EXPECT_EQ(credential_target(ISOLATED_TARGET_PREFIX, "SUPABASE_SESSION"),
              "Korivane-isolated/SUPABASE_SESSION");
}

TEST(CredentialVault, ReadsUnderItsPrefixAndFallsBackToSharedApiKeysWhenIsolated)
{
    // The reads are the whole expected call log in order, so a fallback that is tried needlessly
    // fails the case even when the value is right.
    struct Case {
        bool isolated;
        std::string key;
        std::map<std::string, std::string, std::less<>> items;
        std::optional<std::string> expected;
        Strings reads;
    };
    // In the fourth row, for example, the isolated entry is missing, so the vault reads
    // Korivane-isolated/GEMINI_API_KEY, then Korivane/GEMINI_API_KEY, and returns "shared". In the
    // third row the first read succeeds and the log ends there.
    std::vector<Case> const cases = {
        { false,
          "GEMINI_API_KEY",
          { { "Korivane-isolated/GEMINI_API_KEY", "iso" } },
          std::nullopt,
          { "read Korivane/GEMINI_API_KEY" } },
        { false,
          "GEMINI_API_KEY",
          { { "Korivane/GEMINI_API_KEY", "shared" } },
          "shared",
          { "read Korivane/GEMINI_API_KEY" } },
        { true,
          "GEMINI_API_KEY",
          { { "Korivane-isolated/GEMINI_API_KEY", "iso" }, { "Korivane/GEMINI_API_KEY", "s" } },
          "iso",
          { "read Korivane-isolated/GEMINI_API_KEY" } },
        { true,
          "GEMINI_API_KEY",
          { { "Korivane/GEMINI_API_KEY", "shared" } },
          "shared",
          { "read Korivane-isolated/GEMINI_API_KEY", "read Korivane/GEMINI_API_KEY" } },
        // An empty secret counts as none, so the fallback is tried.
        { true,
          "GEMINI_API_KEY",
          { { "Korivane-isolated/GEMINI_API_KEY", "" }, { "Korivane/GEMINI_API_KEY", "s" } },
          "s",
          { "read Korivane-isolated/GEMINI_API_KEY", "read Korivane/GEMINI_API_KEY" } },
        // The stored sign-in of the normal installation is never used by an isolated process.
        { true,
          "SUPABASE_SESSION",
          { { "Korivane/SUPABASE_SESSION", "{}" } },
          std::nullopt,
          { "read Korivane-isolated/SUPABASE_SESSION" } },
        // The key list is compared exactly.
        { true,
          "gemini_api_key",
          { { "Korivane/gemini_api_key", "x" } },
          std::nullopt,
          { "read Korivane-isolated/gemini_api_key" } },
    };
    for (auto const& c : cases) {
        // The call log grows with each use of a store, so a shared one would carry reads over from
        // the case before.
        FakeSecretStore store;
        store.items = c.items;
        // The capture must be open before the read, or a line logged by it would be missed.
        log::CaptureScope capture;
        CredentialVault const vault(store, c.isolated);
        EXPECT_EQ(vault.read_api_key(c.key), c.expected) << c.key << " isolated=" << c.isolated;
        EXPECT_EQ(store.calls, c.reads) << c.key << " isolated=" << c.isolated;
        EXPECT_TRUE(capture.lines().empty()) << "a missing or empty secret logs nothing";
    }
}

TEST(CredentialVault, WritesAndDeletesOnlyUnderItsOwnPrefix)
{
    for (bool const isolated : { false, true }) {
        FakeSecretStore store;
        // Only the shared entry exists at first. The normal vault overwrites and erases it, while
        // the isolated one must leave it alone.
        store.items = { { "Korivane/OPENAI_API_KEY", "shared" } };
        CredentialVault const vault(store, isolated);
        auto const own =
            isolated ? std::string("Korivane-isolated/OPENAI_API_KEY") : "Korivane/OPENAI_API_KEY";

        // The value mixes ASCII with Cyrillic letters, so the round trip also covers multi-byte
        // UTF-8.
        EXPECT_TRUE(vault.store_api_key("OPENAI_API_KEY", "neu-ключ"));
        EXPECT_EQ(vault.read_api_key("OPENAI_API_KEY"), std::optional<std::string>("neu-ключ"));
        EXPECT_TRUE(vault.delete_api_key("OPENAI_API_KEY"));
        // An isolated read finds the value just written under its own prefix, so no fallback read
        // shows up between write and erase.
        EXPECT_EQ(store.calls, (Strings { "write " + own, "read " + own, "erase " + own }));
        EXPECT_EQ(store.items.contains("Korivane/OPENAI_API_KEY"), isolated) << "the shared secret survives";
    }
}

TEST(CredentialVault, LogsFailuresButNeverRaisesThem)
{
    // The store is empty and has errors set for reading and writing only, so the delete fails for
    // another reason: there is nothing to erase.
    FakeSecretStore store;
    store.read_error = "the secret service's default collection is locked";
    store.write_error = "the secret service is not available";
    CredentialVault const vault(store, false);
    log::CaptureScope capture;

    EXPECT_EQ(vault.read_api_key("DEEPSEEK_API_KEY"), std::nullopt);
    EXPECT_FALSE(vault.store_api_key("DEEPSEEK_API_KEY", "sk"));
    EXPECT_FALSE(vault.delete_api_key("DEEPSEEK_API_KEY"));

    auto const lines = capture.lines();
    // Must be fatal, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::credvault::imp");
    EXPECT_EQ(lines[0].text,
              "[credvault] secret store read failed for DEEPSEEK_API_KEY: the secret service's "
              "default collection is locked");
    // Unlike the read's message, this one leaves out the store's own error text.
    EXPECT_EQ(lines[1].level, log::Level::warn);
    EXPECT_EQ(lines[1].text,
              "[credvault] secret store write failed for DEEPSEEK_API_KEY — keeping plaintext fallback");
    EXPECT_EQ(lines[2].level, log::Level::debug);
    EXPECT_EQ(lines[2].text, "[credvault] secret store found nothing for DEEPSEEK_API_KEY");
}

TEST(CredentialVault, DecodesInvalidUtf8WithReplacementCharacters)
{
    FakeSecretStore store;
    // The literal is split because a hex escape swallows all hex digits after it: "\xffcd" would
    // be a single escape. The lone byte FF is invalid UTF-8 and comes back as EF BF BD (U+FFFD),
    // with the letters around it intact.
    store.items = { { "Korivane/QWEN_API_KEY", std::string("ab\xff"
                                                           "cd") } };
    CredentialVault const vault(store, false);
    EXPECT_EQ(vault.read_api_key("QWEN_API_KEY"), std::optional<std::string>("ab\xEF\xBF\xBD"
                                                                             "cd"));
}

TEST(CredentialVault, IsIsolatedExactlyWhileTheProcessHasItsOwnDataFolder)
{
    for (bool const isolated : { false, true }) {
        FakePlatform platform;
        if (isolated)
            platform.fake_paths().isolated = "/tmp/korivane-isolated";
        // The vault does not expose its flag here, so the prefix of the write shows which mode was
        // chosen.
        EXPECT_TRUE(make_credential_vault(platform).store_api_key("QWEN_API_KEY", "k"));
        EXPECT_EQ(platform.fake_secret_store().calls,
                  std::vector<std::string> { isolated ? "write Korivane-isolated/QWEN_API_KEY"
                                                      : "write Korivane/QWEN_API_KEY" });
    }
}

} // namespace
} // namespace korivane
