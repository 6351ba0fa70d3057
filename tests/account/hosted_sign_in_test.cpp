/*
 * Checks the object that holds the hosted session, and the backend helpers that build addresses
 * and refresh it. A session put in with replace() is held in memory and, when storage was given,
 * also saved for the next object built on that storage. fresh() hands out the held session and
 * calls the given refresher only near expiry, one caller at a time. The refresher is a lambda in
 * the tests of fresh(), while refresh_session is run against a local server.
 */
#include <future>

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
    // With false as the last field the session is kept under ENTRY.
    HostedSignIn::Storage const storage { data.path(), store, false };
    {
        HostedSignIn sign_in(storage);
        EXPECT_EQ(sign_in.current(), std::nullopt);
        sign_in.replace(SESSION);
        EXPECT_EQ(sign_in.current(), SESSION);
        // Clearing drops only the session held in memory. The stored copy remains, which is why
        // the new object below loads it again.
        sign_in.clear();
        EXPECT_EQ(sign_in.current(), std::nullopt);
    }
    EXPECT_EQ(HostedSignIn(storage).current(), SESSION);
    EXPECT_TRUE(store.items.contains(ENTRY));

    // Without storage the session lives only as long as the object.
    HostedSignIn memory_only;
    memory_only.replace(SESSION);
    EXPECT_EQ(memory_only.current(), SESSION);
}

// The limit is exact: 61 seconds left is still fresh, 60 is not.
TEST(HostedSignIn, FreshRefreshesOnlyWithinAMinuteOfExpiryAndKeepsTheSignInOnFailure)
{
    // The clock counts milliseconds and the expiry seconds, so this is 1'700'000'000 on the
    // expiry's scale.
    ManualClock const clock(1'700'000'000'000);
    SupabaseSession const renewed { "access-2", "refresh-2", 1'700'003'600 };
    struct Case {
        char const* name;
        std::optional<SupabaseSession> held;
        // What the refresher returns if it is called.
        Result<SupabaseSession> refreshed;
        std::optional<SupabaseSession> answer; // the sign-in given and then held
        int refreshes;
    };
    for (auto const& c : std::vector<Case> {
             { "none", std::nullopt, renewed, std::nullopt, 0 },
             { "61 s left", SupabaseSession { "a", "r", 1'700'000'061 }, renewed,
               SupabaseSession { "a", "r", 1'700'000'061 }, 0 },
             { "60 s left", SupabaseSession { "a", "r", 1'700'000'060 }, renewed, renewed, 1 },
             { "expired", SupabaseSession { "a", "r", 1'600'000'000 }, renewed, renewed, 1 },
             { "refresh fails", SupabaseSession { "a", "r", 1 },
               fail("Session refresh failed (500 Internal Server Error): x"), std::nullopt, 1 },
         }) {
        HostedSignIn sign_in;
        if (c.held)
            sign_in.replace(*c.held);
        int refreshes = 0;
        auto const fresh = sign_in.fresh(clock, [&](SupabaseSession const& expiring) {
            ++refreshes;
            EXPECT_EQ(expiring.refresh_token, "r");
            return c.refreshed;
        });
        EXPECT_EQ(refreshes, c.refreshes) << c.name;
        if (c.refreshed && c.answer) {
            ASSERT_TRUE(fresh.has_value()) << c.name;
            EXPECT_EQ(*fresh, c.answer) << c.name;
        }
        // A failed refresh is reported to the caller, but the old session stays held, so a later
        // call can try again.
        if (!c.refreshed && c.held) {
            EXPECT_FALSE(fresh.has_value()) << c.name;
            EXPECT_EQ(sign_in.current(), c.held) << c.name;
        } else {
            // With no session held the answer is empty too, and the comparison is of nothing with
            // nothing: the refresher's session must not have been taken up.
            EXPECT_EQ(sign_in.current(), c.answer.has_value() ? c.answer : c.held) << c.name;
        }
    }
}

// A refresh token is spent by its first use, so two callers near expiry must not both send it. The
// first is stopped inside its refresher while the second calls fresh().
TEST(HostedSignIn, AWaiterUsesTheSignInRefreshedWhileItWaited)
{
    ManualClock const clock(1'700'000'000'000);
    HostedSignIn sign_in;
    // Ten seconds are left, so either caller would refresh if it were alone.
    sign_in.replace({ "old", "old-refresh", 1'700'000'010 });
    std::promise<void> first_refreshing;
    std::promise<void> let_first_finish;
    int refreshes = 0;
    auto first = std::async(std::launch::async, [&] {
        return sign_in.fresh(clock, [&](SupabaseSession const&) -> Result<SupabaseSession> {
            ++refreshes;
            first_refreshing.set_value();
            let_first_finish.get_future().wait();
            return SupabaseSession { "new", "new-refresh", 1'700'003'600 };
        });
    });
    // The second caller starts only once the first is inside its refresher; otherwise the second
    // could be the one to refresh.
    first_refreshing.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return sign_in.fresh(clock, [&](SupabaseSession const&) -> Result<SupabaseSession> {
            ++refreshes;
            return fail("the spent refresh token was used again");
        });
    });
    // The second need not be waiting yet. Whether it waits or arrives after the refresh, it must
    // find the new session.
    let_first_finish.set_value();
    EXPECT_EQ((*first.get())->access_token, "new");
    auto const waited = second.get();
    ASSERT_TRUE(waited.has_value()) << waited.error().render();
    EXPECT_EQ((*waited)->access_token, "new");
    // Read after both get() calls, which put the threads' increments before this line.
    EXPECT_EQ(refreshes, 1);
}

// An entry that cannot be read may still be there, so it is reported as unavailable and can be
// retried. A missing one counts simply as no sign-in.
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

    // The same object recovers: the retry reads the store again and takes up the session.
    store.read_error.reset();
    EXPECT_TRUE(locked.retry_stored_sign_in());
    EXPECT_EQ(locked.current(), SESSION);

    // An entry that is really gone leaves nothing to protect.
    store.items.clear();
    HostedSignIn missing(storage);
    EXPECT_FALSE(missing.stored_sign_in_unavailable());
    EXPECT_EQ(missing.current(), std::nullopt);
}

// Slashes at the end of the base are dropped however many there are, while a path within the base
// is kept.
TEST(HostedBackend, PathsJoinTheBaseWithExactlyOneSlash)
{
    for (std::string_view base : { "https://x.example", "https://x.example/", "https://x.example//" })
        EXPECT_EQ(backend_url(base, "/functions/v1/relay"), "https://x.example/functions/v1/relay") << base;
    EXPECT_EQ(backend_url("https://x.example/base/", "/auth/v1/signup"),
              "https://x.example/base/auth/v1/signup");
}

// The mark separates a token the backend has rejected from a busy or broken backend, where the
// same token may work later. 429 therefore counts with the 5xx answers.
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
        // The base ends in a slash here, and the target checked below still has just one.
        auto refreshed = refresh_session(*http, server.url("/"), "anon", "r");
        ASSERT_FALSE(refreshed.has_value());
        EXPECT_EQ(refreshed.error().is<SessionRefreshRefused>(), c.refused) << c.status;
        EXPECT_EQ(server.requests().at(0).target, "/auth/v1/token?grant_type=refresh_token");
    }
}

} // namespace
} // namespace korivane
