#include <gtest/gtest.h>

#include "account/hosted_sign_in.h"
#include "platform/fake/fake_secret_store.h"
#include "support/fake_http_server.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

SupabaseSession const SESSION { "access-1", "refresh-1", 1'700'003'600 };
std::string const ENTRY = "Korivane/SUPABASE_SESSION";

TEST(HostedSignIn, SavesWhatItIsGivenAndLoadsItBack)
{
    test::TempDir data;
    FakeSecretStore store;
    HostedSignIn::Storage const storage { data.path(), store, false };
    {
        HostedSignIn sign_in(storage);
        EXPECT_EQ(sign_in.current(), std::nullopt);
        sign_in.replace(SESSION);
        EXPECT_EQ(sign_in.current(), SESSION);
        sign_in.clear();
        EXPECT_EQ(sign_in.current(), std::nullopt);
    }
    EXPECT_EQ(HostedSignIn(storage).current(), SESSION);
    EXPECT_TRUE(store.items.contains(ENTRY));

    HostedSignIn memory_only;
    memory_only.replace(SESSION);
    EXPECT_EQ(memory_only.current(), SESSION);
}

TEST(HostedSignIn, TellsALockedKeyringFromAMissingEntry)
{
    test::TempDir data;
    FakeSecretStore store;
    HostedSignIn::Storage const storage { data.path(), store, false };
    HostedSignIn(storage).replace(SESSION);

    store.read_error = "locked";
    HostedSignIn locked(storage);
    EXPECT_EQ(locked.current(), std::nullopt);
    EXPECT_TRUE(locked.stored_sign_in_unavailable());
    EXPECT_FALSE(locked.retry_stored_sign_in());

    store.read_error.reset();
    EXPECT_TRUE(locked.retry_stored_sign_in());
    EXPECT_EQ(locked.current(), SESSION);

    // An entry that is really gone leaves nothing to protect.
    store.items.clear();
    HostedSignIn missing(storage);
    EXPECT_FALSE(missing.stored_sign_in_unavailable());
    EXPECT_EQ(missing.current(), std::nullopt);
}

TEST(HostedBackend, PathsJoinTheBaseWithExactlyOneSlash)
{
    for (std::string_view base : { "https://x.example", "https://x.example/", "https://x.example//" })
        EXPECT_EQ(backend_url(base, "/functions/v1/relay"), "https://x.example/functions/v1/relay") << base;
    EXPECT_EQ(backend_url("https://x.example/base/", "/auth/v1/signup"),
              "https://x.example/base/auth/v1/signup");
}

TEST(HostedBackend, OnlyARefusedRefreshTokenIsMarkedAsRefused)
{
    struct Case {
        int status;
        bool refused;
    };
    for (auto const& c : std::vector<Case> {
             { 400, true }, { 401, true }, { 403, true }, { 429, false }, { 500, false }, { 503, false } }) {
        FakeHttpServer server({ ScriptedResponse::text(c.status, "no") });
        auto http = http::HttpClient::create(session_refresh_http_options());
        ASSERT_TRUE(http.has_value());
        auto refreshed = refresh_session(*http, server.url("/"), "anon", "r");
        ASSERT_FALSE(refreshed.has_value());
        EXPECT_EQ(refreshed.error().is<SessionRefreshRefused>(), c.refused) << c.status;
        EXPECT_EQ(server.requests().at(0).target, "/auth/v1/token?grant_type=refresh_token");
    }
}

} // namespace
} // namespace korivane
