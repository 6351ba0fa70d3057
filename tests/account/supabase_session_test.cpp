/*
 * Checks how a session is judged fresh, built from a token reply, saved, loaded and refreshed.
 * Saving puts the record in the credential vault and leaves a file with markers and the expiry; if
 * the vault refuses, the file holds the whole record. Loading starts from the file and goes to the
 * vault only when a marker says so. The refresh tests run a real HTTP client against a local
 * server, and its replies pass through the same checks as session_from_token_response.
 */
#include <limits>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/supabase_session.h"
#include "credvault/vault.h"
#include "platform/fake/fake_secret_store.h"
#include "support/fake_http_server.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::read_file;
using test::ScriptedResponse;
using test::TempDir;
using test::write_file;

// In seconds, like expires_at. The clocks take milliseconds, hence the NOW * 1000 in the tests.
constexpr std::int64_t NOW = 1'700'000'000;
// The two ends of the range show that the expiry sums do not overflow.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

std::string const SHARED_ENTRY = "Korivane/SUPABASE_SESSION";
// The entry of an isolated process differs only in its prefix, so both can exist in one store.
std::string const ISOLATED_ENTRY = "Korivane-isolated/SUPABASE_SESSION";

SupabaseSession const SESSION { "access-1", "refresh-1", NOW + 3600 };
// Compared byte for byte, so the indentation, the key order and the missing final newline all
// count. The expiry is NOW + 3600.
std::string const RECORD_TEXT = "{\n  \"access_token\": \"access-1\",\n  \"refresh_token\": \"refresh-1\",\n"
                                "  \"expires_at\": 1700003600\n}";
// Both tokens are replaced by the marker and only the expiry is real. The keys are in alphabetical
// order here, unlike in the full record.
std::string const VAULT_FORM_TEXT =
    "{\n  \"access_token\": \"stored-in-credential-manager\",\n"
    "  \"expires_at\": 1700003600,\n  \"refresh_token\": \"stored-in-credential-manager\"\n}";

// A session is fresh while more than 60 seconds remain. The rows at the ends of the range would go
// wrong with plain arithmetic: I64_MIN minus NOW does not fit in 64 bits, yet the session must
// count as expired.
TEST(SupabaseSession, FreshUntilSixtySecondsBeforeExpiry)
{
    struct Case {
        std::int64_t expires_at;
        std::int64_t now;
        bool fresh;
    };
    for (auto const& c : std::vector<Case> { { NOW + 61, NOW, true },
                                             { NOW + 60, NOW, false },
                                             { NOW, NOW, false },
                                             { NOW - 3600, NOW, false },
                                             { I64_MAX, NOW, true },
                                             { I64_MIN, NOW, false },
                                             { I64_MIN + 10, I64_MIN, false },
                                             { I64_MAX, I64_MAX - 61, true } })
        EXPECT_EQ(session_is_fresh({ "a", "r", c.expires_at }, c.now), c.fresh)
            << c.expires_at << " at " << c.now;
}

// The expiry is the clock's second plus expires_in. Only a JSON integer is accepted for it;
// anything else, even 120.0 or 1e2, counts as absent and gives 3600 seconds. 9223372036854775807
// still fits, so the sum stops at the largest value, while one more no longer fits and gives the
// default. The access token is checked before the refresh token, so a reply without either names
// the first.
TEST(SupabaseSession, TokenReplyGivesTheRecordWithItsExpiryFromNow)
{
    struct Case {
        std::string name;
        std::string reply;
        Result<SupabaseSession> expected;
    };
    auto const with_expiry = [](std::int64_t expires_at) {
        return Result<SupabaseSession>(SupabaseSession { "a", "r", expires_at });
    };
    for (auto const& c : std::vector<Case> {
             { "expires_in taken", R"({"access_token":"a","refresh_token":"r","expires_in":120,"user":{}})",
               with_expiry(NOW + 120) },
             { "absent expires_in", R"({"access_token":"a","refresh_token":"r"})", with_expiry(NOW + 3600) },
             { "null expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":null})",
               with_expiry(NOW + 3600) },
             { "fractional expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":1.5})",
               with_expiry(NOW + 3600) },
             { "text expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":"120"})",
               with_expiry(NOW + 3600) },
             { "whole number written with a fraction",
               R"({"access_token":"a","refresh_token":"r","expires_in":120.0})", with_expiry(NOW + 3600) },
             { "whole number written with an exponent",
               R"({"access_token":"a","refresh_token":"r","expires_in":1e2})", with_expiry(NOW + 3600) },
             { "boolean expires_in", R"({"access_token":"a","refresh_token":"r","expires_in":true})",
               with_expiry(NOW + 3600) },
             { "zero expires_in expires now", R"({"access_token":"a","refresh_token":"r","expires_in":0})",
               with_expiry(NOW) },
             { "expires_in past 64 bits",
               R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775808})",
               with_expiry(NOW + 3600) },
             { "negative expires_in is already expired",
               R"({"access_token":"a","refresh_token":"r","expires_in":-100})", with_expiry(NOW - 100) },
             { "huge expires_in saturates",
               R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775807})",
               with_expiry(I64_MAX) },
             { "access_token a number", R"({"access_token":5,"refresh_token":"r"})",
               fail("no access_token in response") },
             { "access_token null", R"({"access_token":null,"refresh_token":"r"})",
               fail("no access_token in response") },
             { "access_token missing", R"({"refresh_token":"r"})", fail("no access_token in response") },
             { "both missing", R"({})", fail("no access_token in response") },
             { "refresh_token missing", R"({"access_token":"a"})", fail("no refresh_token in response") },
             { "reply not an object", R"(["a","r"])", fail("no access_token in response") } }) {
        // The 999 milliseconds must be cut off, not rounded: 1'700'000'000'999 gives the second
        // 1'700'000'000. Rounding would make each computed expiry one too high.
        ManualClock clock(NOW * 1000 + 999);
        auto reply = json::parse(c.reply);
        // The replies are all valid JSON, so what is tested is how their content is read.
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(session_from_token_response(*reply, clock), c.expected) << c.name;
    }
}

// The clock stands 5000 seconds before the epoch. Taken as zero it gives an expiry of 0 + 10 = 10;
// without that the result would be -4990.
TEST(SupabaseSession, ClockBeforeTheEpochCountsAsZero)
{
    ManualClock clock(-5'000'000);
    auto session = session_from_token_response(
        *json::parse(R"({"access_token":"a","refresh_token":"r","expires_in":10})"), clock);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->expires_at, 10);
}

TEST(SupabaseSession, SavedIntoTheVaultLeavesOnlyTheMarkerAndExpiryInTheFile)
{
    // An isolated process keeps its own entry and never touches the normal installation's.
    struct Case {
        // Decides which of the two entries the vault uses.
        bool isolated;
        std::string entry;
    };
    for (auto const& c : std::vector<Case> { { false, SHARED_ENTRY }, { true, ISOLATED_ENTRY } }) {
        TempDir dir;
        auto const path = dir / "supabase_session.json";
        FakeSecretStore store;
        store.items["Korivane/OTHER"] = "kept";
        // The normal entry is filled beforehand, so that a write to the wrong one would be seen at
        // the end of the loop.
        if (c.isolated)
            store.items[SHARED_ENTRY] = "the normal installation's";
        CredentialVault const vault(store, c.isolated);

        save_stored_session(path, SESSION, vault);
        EXPECT_EQ(store.items[c.entry], RECORD_TEXT);
        // The tokens themselves must not reach the file once the vault has them.
        EXPECT_EQ(read_file(path), VAULT_FORM_TEXT);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask keeps the permission bits and drops the file type. Only the owner may read or
        // write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The file's markers send this load to the vault, which accounts for the read in the
        // expected calls.
        EXPECT_EQ(load_stored_session(path, vault), SESSION);

        // One write for the save and one read for the load, both on the process's own entry. In
        // the isolated case a look at the normal entry would appear here as an extra call.
        std::vector<std::string> const expected_calls { "write " + c.entry, "read " + c.entry };
        EXPECT_EQ(store.calls, expected_calls);
        if (c.isolated) {
            EXPECT_EQ(store.items[SHARED_ENTRY], "the normal installation's");
        }
    }
}

// The old file says that the tokens are in the vault. After a refused write it has to be replaced
// by the full record, or the next load would follow the markers to an entry that does not hold
// this session.
TEST(SupabaseSession, RefusedByTheVaultTheWholeRecordGoesToTheFile)
{
    TempDir dir;
    auto const path = dir / "supabase_session.json";
    write_file(path, VAULT_FORM_TEXT); // an earlier save that the vault took
    FakeSecretStore store;
    // Makes each write to the store fail. Reads are not affected.
    store.write_error = "the keyring is locked";
    CredentialVault const vault(store, false);

    save_stored_session(path, SESSION, vault);
    EXPECT_EQ(read_file(path), RECORD_TEXT);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The tokens are in plain text in this form, so the owner-only mode matters here above all.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The record has no marker, so it is taken from the file although the vault has nothing.
    EXPECT_EQ(load_stored_session(path, vault), SESSION);
    // Only the file is left in the folder: no temporary file stays behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
}

// A marker in either token is enough to send the load to the vault, and then the whole session
// comes from there, expiry included. Without a marker the file is used and a vault entry is
// ignored. Unknown keys do no harm, but a missing or repeated key, an expiry that is not an
// integer, or bytes that are not UTF-8 make the record count as no sign-in.
TEST(SupabaseSession, LoadReadsTheFileOrTheVaultItPointsAt)
{
    // The expiry of 5 differs from the one in the file, so the result shows which of the two was
    // read.
    std::string const vaulted = R"({"access_token":"vault-a","refresh_token":"vault-r","expires_at":5})";
    struct Case {
        std::string name;
        // Empty means that no file is written. For the next field it means that the vault has no
        // entry, which is not the same as an entry with empty text.
        std::optional<std::string> file;
        std::optional<std::string> vault_entry;
        std::optional<SupabaseSession> expected;
    };
    // A directory, used after the loop as the path to load from.
    TempDir const folder_as_file;
    for (auto const& c : std::vector<Case> {
             { "plaintext form as it is", RECORD_TEXT, vaulted, SESSION },
             { "vault form reads the vault, not the file's expiry", VAULT_FORM_TEXT, vaulted,
               SupabaseSession { "vault-a", "vault-r", 5 } },
             { "vault form whose entry is gone", VAULT_FORM_TEXT, std::nullopt, std::nullopt },
             { "marker in the access token only",
               R"({"access_token":"stored-in-credential-manager","refresh_token":"x","expires_at":1})",
               vaulted, SupabaseSession { "vault-a", "vault-r", 5 } },
             { "marker in the refresh token only",
               R"({"access_token":"x","refresh_token":"stored-in-credential-manager","expires_at":1})",
               vaulted, SupabaseSession { "vault-a", "vault-r", 5 } },
             { "broken vault entry", VAULT_FORM_TEXT, "{\"access_token\":", std::nullopt },
             { "other keys are ignored",
               R"({"user":{"id":1},"access_token":"a","refresh_token":"r","expires_at":7})", std::nullopt,
               SupabaseSession { "a", "r", 7 } },
             { "no file", std::nullopt, vaulted, std::nullopt },
             { "empty vault entry", VAULT_FORM_TEXT, "", std::nullopt },
             { "not JSON", "stored-in-credential-manager", vaulted, std::nullopt },
             { "a key missing", R"({"access_token":"a","refresh_token":"r"})", std::nullopt, std::nullopt },
             { "a duplicate key",
               R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1})", std::nullopt,
               std::nullopt },
             { "expiry not an integer", R"({"access_token":"a","refresh_token":"r","expires_at":1.5})",
               std::nullopt, std::nullopt },
             { "not UTF-8", "{\"access_token\":\"a\xFF\",\"refresh_token\":\"r\",\"expires_at\":1}",
               std::nullopt, std::nullopt } }) {
        TempDir dir;
        auto const path = dir / "supabase_session.json";
        if (c.file)
            write_file(path, *c.file);
        FakeSecretStore store;
        if (c.vault_entry)
            store.items[SHARED_ENTRY] = *c.vault_entry;
        log::CaptureScope logs;
        EXPECT_EQ(load_stored_session(path, CredentialVault(store, false)), c.expected) << c.name;
        // No case writes to the log, not even those with a broken record.
        EXPECT_TRUE(logs.lines().empty()) << c.name;
    }
    // A folder where the file should be is no stored sign-in either.
    FakeSecretStore store;
    EXPECT_EQ(load_stored_session(folder_as_file.path(), CredentialVault(store, false)), std::nullopt);
}

// The file points at the vault, but the isolated entry is absent. The load must end there and not
// fall back to the normal entry.
TEST(SupabaseSession, IsolatedProcessNeverReadsTheNormalInstallationsSignIn)
{
    TempDir dir;
    auto const path = dir / "supabase_session.json";
    write_file(path, VAULT_FORM_TEXT);
    FakeSecretStore store;
    // A complete, valid record, so reading it by mistake would give a session instead of nothing.
    store.items[SHARED_ENTRY] = RECORD_TEXT;

    EXPECT_EQ(load_stored_session(path, CredentialVault(store, true)), std::nullopt);
    // Only the isolated entry was asked for.
    EXPECT_EQ(store.calls, std::vector<std::string> { "read " + ISOLATED_ENTRY });
}

// Saving returns nothing, so the log is the only place where a failed write can be seen.
TEST(SupabaseSession, UnwritableFileIsLoggedNotThrown)
{
    TempDir dir;
    // The folder is not created by the test, and saving must not create it either.
    auto const path = dir / "missing-folder" / "supabase_session.json";
    FakeSecretStore store;
    CredentialVault const vault(store, false);
    log::CaptureScope logs;

    save_stored_session(path, SESSION, vault);
    EXPECT_FALSE(std::filesystem::exists(path));
    auto const lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::ai::config");
    // Only the beginning is compared, because the rest depends on the temporary folder's path.
    EXPECT_TRUE(lines[0].text.starts_with("[auth] the stored sign-in was not saved: could not write "))
        << lines[0].text;
    // The warning must not carry the access token into the log.
    EXPECT_EQ(lines[0].text.find("access-1"), std::string::npos);
}

// The public key goes in the apikey header and the refresh token in the body. No Authorization
// header is sent, as the access token plays no part in a refresh.
TEST(SupabaseSession, RefreshSendsTheTokenAndReadsTheReply)
{
    FakeHttpServer server({ ScriptedResponse::text(
        200,
        R"({"access_token":"new-a","token_type":"bearer","expires_in":3600,"refresh_token":"new-r","user":{"id":"u"}})",
        { { "Content-Type", "application/json" } }) });
    auto http = http::HttpClient::create(session_refresh_http_options());
    ASSERT_TRUE(http.has_value());
    ManualClock clock(NOW * 1000);

    // The base has no slash at its end; the path brings its own.
    auto session = refresh_session(*http, server.url(""), "anon-key", "old-r", clock);
    ASSERT_TRUE(session.has_value()) << session.error().render();
    // Keys that the session does not use, such as token_type and user, are ignored. The new
    // refresh token replaces the old one, and the expiry is the clock's NOW plus the reply's 3600.
    EXPECT_EQ(*session, (SupabaseSession { "new-a", "new-r", NOW + 3600 }));

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(requests[0].header("apikey"), "anon-key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-r"})");
}

// An error status gives its number, its standard phrase and the body unchanged. 599 has no phrase,
// so a fixed text stands in, and an empty body leaves the message ending in a colon and a space. A
// 200 reply without usable tokens fails with the message of the reply check instead.
TEST(SupabaseSession, RefreshFailuresNameTheStatusAndTheBody)
{
    struct Case {
        ScriptedResponse reply;
        std::string expected;
    };
    for (
        auto const& c : std::vector<Case> {
            { ScriptedResponse::text(
                  400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})"),
              R"(Session refresh failed (400 Bad Request): {"error":"invalid_grant","error_description":"Invalid Refresh Token"})" },
            { ScriptedResponse::text(429, "slow down"),
              "Session refresh failed (429 Too Many Requests): slow down" },
            { ScriptedResponse::text(599, ""), "Session refresh failed (599 <unknown status code>): " },
            { ScriptedResponse::text(200, R"({"access_token":"a"})"), "no refresh_token in response" },
            { ScriptedResponse::text(200, R"({"access_token":1,"refresh_token":"r"})"),
              "no access_token in response" } }) {
        // Each case has its own server, which holds just the one reply.
        FakeHttpServer server({ c.reply });
        auto http = http::HttpClient::create(session_refresh_http_options());
        ASSERT_TRUE(http.has_value());
        auto session = refresh_session(*http, server.url(""), "anon", "r");
        ASSERT_FALSE(session.has_value()) << c.expected;
        EXPECT_EQ(session.error().render(), c.expected);
    }
}

// A gateway can answer 200 with a web page. The status passes, so it is the parsing of the body
// that has to fail.
TEST(SupabaseSession, RefreshReplyThatIsNotJsonIsTheDecodingError)
{
    FakeHttpServer server({ ScriptedResponse::text(200, "<html>gateway</html>") });
    auto http = http::HttpClient::create(session_refresh_http_options());
    ASSERT_TRUE(http.has_value());
    auto session = refresh_session(*http, server.url(""), "anon", "r");
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message(), "error decoding response body");
}

TEST(SupabaseSession, RefreshIsBoundedInTime)
{
    auto const options = session_refresh_http_options();
    // The real limits are compared as values, since waiting 90 seconds for them would hold up the
    // tests.
    EXPECT_EQ(options.timeout, std::chrono::milliseconds(90s));
    EXPECT_EQ(options.connect_timeout, std::chrono::milliseconds(10s));

    // A backend that never answers ends the refresh with the client's time-out error.
    ScriptedResponse silent;
    silent.never_answer = true;
    FakeHttpServer server({ silent });
    // Short limits replace the real ones, so the silent server ends the refresh after about 300
    // milliseconds.
    auto http = http::HttpClient::create({ .timeout = 300ms, .connect_timeout = 300ms });
    ASSERT_TRUE(http.has_value());
    auto session = refresh_session(*http, server.url(""), "anon", "r");
    ASSERT_FALSE(session.has_value());
    // The message names the full address with its query; the time-out itself is given as the first
    // cause below it.
    EXPECT_EQ(session.error().message(), fmt::format("error sending request for url ({})",
                                                     server.url("/auth/v1/token?grant_type=refresh_token")));
    EXPECT_EQ(session.error().causes().at(0), "operation timed out");
}

// The same refresh over an encrypted connection, where the client has to verify the server's
// certificate.
TEST(SupabaseSession, RefreshOverTls)
{
    FakeHttpServer server(
        { ScriptedResponse::text(200, R"({"access_token":"a","refresh_token":"r","expires_in":60})") },
        { .tls = true });
    auto options = session_refresh_http_options();
    // The test server's certificate is not signed by an authority the system knows, so the client
    // is given the matching file. This has to happen before the client is created from the
    // options.
    options.ca_file = server.ca_file();
    auto http = http::HttpClient::create(options);
    ASSERT_TRUE(http.has_value());
    ManualClock clock(NOW * 1000);
    auto session = refresh_session(*http, server.url(""), "anon", "r", clock);
    ASSERT_TRUE(session.has_value()) << session.error().render();
    // The 60 seconds of the reply count from the manual clock, so the expiry is 1'700'000'060
    // however long the handshake takes.
    EXPECT_EQ(*session, (SupabaseSession { "a", "r", NOW + 60 }));
}

} // namespace
} // namespace korivane
