/*
 * Drives the managed relay client against a fake backend that answers from a script and records
 * what it received. A typical test stores a sign-in, builds a client over the same storage, lets
 * ensure_relay_session sign up or refresh if needed, sends one fixed request, and then checks the
 * recorded paths, the sign-in in memory and on disk, the captions and the status. The client and
 * the test hold the same HostedSignIn, so either side sees what the other changes. Two tests
 * without the fixture check the default timeouts and the parsing of header values.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/hosted_sign_in.h"
#include "ai/expected_result.h"
#include "platform/fake/fake_secret_store.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/relay_client.h"
#include "router/clients/relay_events.h"
#include "router/clients/relay_messages.h"
#include "support/fake_hosted_backend.h"
#include "support/file_contents.h"
#include "support/recording_stream_sink.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using test::FakeHostedBackend;
using test::HeaderLine;
using test::ScriptedResponse;

// Unix time in seconds, the unit of a session's expiry. The clock takes milliseconds, which is why
// tests multiply by 1000 when they set it.
constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::string_view SIGNUP = "/auth/v1/signup";
// The query is part of the constant because the backend's recorded paths are compared with it
// included.
constexpr std::string_view REFRESH = "/auth/v1/token?grant_type=refresh_token";
constexpr std::string_view RELAY = "/functions/v1/relay";
// Expected when a relay request stalls. The auth calls differ: a stall there keeps the transport
// text "error sending request for url".
constexpr std::string_view UNAVAILABLE =
    "Korivane server is temporarily unavailable. Retry later or switch to your "
    "own API key or Ollama in Settings → Provider.";
constexpr std::string_view UNREADABLE = "The model returned an unreadable response. Please try again.";

// Expires an hour after the clock's time, far outside the refresh margin of 60 seconds, so a test
// that stores it goes to the relay without an auth request first.
SupabaseSession const STORED { "stored-access", "stored-refresh", NOW + 3600 };

// What the flows send the panel after a request.
std::vector<RelayEvent> reported(ManagedClient& relay)
{
    std::vector<RelayEvent> events;
    // Calling this changes the client: a pending tier is handed out once and is then gone, while
    // the balance is sent again on the next call. The number of calls in a test therefore matters.
    send_relay_status_events(relay, [&](RelayEvent event) { events.push_back(std::move(event)); });
    return events;
}

using Chunk = test::CaptionPiece;

// A relay client over a data folder with a fake keyring, on a clock standing at NOW.
class RelayClientTest : public ::testing::Test {
protected:
    RelayClientTest() { m_clock.set_unix_ms(NOW * 1000); }

    std::filesystem::path session_file() const { return m_data / "supabase_session.json"; }

    // Saves through a temporary HostedSignIn, so a client built afterwards can get the session
    // only from the storage, as it would after a program restart.
    void store(SupabaseSession const& session) { HostedSignIn(storage()).replace(session); }
    // Reads the storage directly and not m_sign_in, which shows that a change was really saved. A
    // failed read also gives nullopt, so nullopt alone does not prove that nothing is stored.
    std::optional<SupabaseSession> stored()
    {
        auto read = read_stored_session(session_file(), m_store, false);
        return read ? *read : std::nullopt;
    }

    // Gives the client a new HostedSignIn over the fixture's storage and keeps a share of it in
    // m_sign_in. A test that calls this in a loop replaces m_sign_in each time, so its checks
    // concern the newest client. Returns null, with a recorded failure, if the client cannot be
    // made.
    std::unique_ptr<ManagedClient> client(FakeHostedBackend const& backend, bool trailing_slash = false)
    {
        m_sign_in = std::make_shared<HostedSignIn>(storage());
        ManagedClientSettings settings;
        settings.supabase_url = backend.base_url(trailing_slash);
        settings.anon_key = "anon-key";
        // One second here and for the auth calls, in place of the default 90, so that the stalled
        // cases end quickly.
        settings.timeout = 1s;
        settings.auth_http.timeout = 1s;
        // The client gets a plain pointer, so the fixture's clock must outlive it. Moving m_clock
        // later also moves the time by which the client judges expiry.
        settings.clock = &m_clock;
        if (backend.base_url().starts_with("https:"))
            settings.ca_file = backend.ca_file();
        auto made = new_managed_client(std::move(settings), m_sign_in);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the null return is left to the caller.
        EXPECT_TRUE(made.has_value());
        return made ? std::move(*made) : nullptr;
    }

    // Sends the same prompt, picture and context each time. The first test rebuilds its expected
    // body from these arguments, so both places have to change together.
    Result<ModelAnswer> send(ManagedClient& client)
    {
        return client.send_relay_request(build_relay_messages("Save my file", "QUJD", "ctx", {}, false),
                                         m_caption.sink());
    }

    HostedSignIn::Storage storage() { return { m_data.path(), m_store, false }; }

    test::TempDir m_data;
    FakeSecretStore m_store;
    ManualClock m_clock;
    std::shared_ptr<HostedSignIn> m_sign_in;
    // Collects the captions of all sends in a test. A loop that compares them case by case has to
    // clear it first.
    test::RecordingSink m_caption;
};

TEST_F(RelayClientTest, FirstUseSignsUpSavesAndSendsWithTheNewToken)
{
    // Replies are used in the order of the requests: the first answers the sign-up, the second the
    // relay call.
    FakeHostedBackend backend({ test::hosted_token_reply("anon-access", "anon-refresh", 3600),
                                test::relay_tool_call_reply(test::one_step_arguments("Click Save")) });
    // A trailing slash on the configured URL must not double the path's slash.
    auto relay = client(backend, true);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    auto answer = send(*relay);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();

    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(SIGNUP), std::string(RELAY) }));
    auto const requests = backend.requests();
    EXPECT_EQ(requests[0].body, R"({"data":{}})");
    EXPECT_EQ(requests[0].header("apikey"), "anon-key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // The relay is addressed with the user's token alone. The anon key belongs to the auth
    // request, and nullopt shows that its header was not sent here.
    auto const& relayed = requests[1];
    EXPECT_EQ(relayed.header("Authorization"), "Bearer anon-access");
    EXPECT_EQ(relayed.header("X-App-Version"), "0.7.47");
    EXPECT_EQ(relayed.header("Content-Type"), "application/json");
    EXPECT_EQ(relayed.header("apikey"), std::nullopt);
    json::Value const body = json::Value::parse(relayed.body);
    json::Value const expected = {
        { "max_tokens", 1024 },
        { "messages", build_relay_messages("Save my file", "QUJD", "ctx", {}, false) },
        { "model", "managed" },
        { "tier", "regular" },
        { "tool_choice", { { "function", { { "name", "navigate_step" } } }, { "type", "function" } } },
        { "tools", json::Value::array({ build_navigate_step_tool() }) },
    };
    // Comparing the serialised text pins the key order and also rules out additional keys.
    EXPECT_EQ(relayed.body, expected.dump());

    // The expiry is the clock's time plus the lifetime in the reply, here NOW + 3600. The same
    // value must be in memory and in the storage, or a restart would go on with another sign-in.
    SupabaseSession const made { "anon-access", "anon-refresh", NOW + 3600 };
    EXPECT_EQ(m_sign_in->current(), made);
    EXPECT_EQ(stored(), made);
    EXPECT_EQ(answer->response.steps.at(0).instruction, "Click Save");
    EXPECT_EQ(answer->input_tokens, 1200U);
    EXPECT_EQ(answer->output_tokens, 80U);
    // The whole instruction reaches the sink as a single piece.
    EXPECT_EQ(m_caption.pieces(), (std::vector<Chunk> { { "Click Save", 1 } }));
}

TEST_F(RelayClientTest, SignsUpAndSendsOverTls)
{
    // The tls option gives the backend an https address, and that is what makes client() hand over
    // the CA file. Both the auth request and the relay request have to accept it.
    FakeHostedBackend backend({ test::hosted_token_reply("tls-access", "tls-refresh"),
                                test::relay_tool_call_reply(test::one_step_arguments("Click Save")) },
                              { .tls = true });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    auto answer = send(*relay);
    ASSERT_TRUE(answer.has_value()) << answer.error().render();
    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(SIGNUP), std::string(RELAY) }));
    EXPECT_EQ(backend.requests().at(1).header("Authorization"), "Bearer tls-access");
}

TEST_F(RelayClientTest, ExpectedResultAddsTheFieldToTheSentTool)
{
    store(STORED);
    FakeHostedBackend backend({ test::relay_tool_call_reply(test::one_step_arguments("Go")) });
    auto relay = client(backend);
    relay->set_expected_result(true);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    // The expected tool is the plain one with the property added by the shared helper, so this
    // checks that the switch reaches the request and not how the property is worded.
    json::Value tool = build_navigate_step_tool();
    add_expected_result_property(tool);
    EXPECT_EQ(json::Value::parse(backend.requests().at(0).body)["tools"], json::Value::array({ tool }));
}

TEST_F(RelayClientTest, ASignInWithinAMinuteOfExpiryIsRefreshedAndSaved)
{
    // The two sides of the margin: with 60 seconds left the session is refreshed, with 61 it is
    // used as it is. The limit itself counts as too close.
    for (std::int64_t const left : { 60, 61 }) {
        store({ "old-access", "old-refresh", NOW + left });
        FakeHostedBackend backend({ test::hosted_token_reply("new-access", "new-refresh", 3600) });
        auto relay = client(backend);
        ASSERT_TRUE(relay->ensure_relay_session().has_value()) << left;
        if (left == 61) {
            // The scripted token reply stays unused here, since a session that is still good must
            // cause no request at all.
            EXPECT_TRUE(backend.paths().empty());
            EXPECT_EQ(m_sign_in->current()->access_token, "old-access");
            continue;
        }
        EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(REFRESH) }));
        EXPECT_EQ(json::Value::parse(backend.requests().at(0).body),
                  (json::Value { { "refresh_token", "old-refresh" } }));
        // The reply replaces both tokens. Keeping old-refresh would leave a token that the server
        // may already have exchanged, so the new pair has to be saved as well as held in memory.
        SupabaseSession const renewed { "new-access", "new-refresh", NOW + 3600 };
        EXPECT_EQ(m_sign_in->current(), renewed);
        EXPECT_EQ(stored(), renewed);
    }
}

TEST_F(RelayClientTest, ARefreshThatFailsForAPassingReasonKeepsTheSignIn)
{
    // Ten seconds are left, so the token has not expired yet but lies within the margin. A refresh
    // is due, and its failure fails the call.
    SupabaseSession const expiring { "user-access", "user-refresh", NOW + 10 };
    struct Case {
        std::string name;
        ScriptedResponse reply;
        // Compared as a prefix, so whatever follows in a transport error is not pinned.
        std::string error_start;
    };
    std::vector<Case> const cases {
        { "server error", test::hosted_error_reply(503, "down"),
          "Session refresh failed (503 Service Unavailable): down" },
        { "rate limit", test::hosted_error_reply(429, "slow"),
          "Session refresh failed (429 Too Many Requests): slow" },
        { "stalled", test::stalled_reply(), "error sending request for url" },
    };
    for (auto const& c : cases) {
        store(expiring);
        // The second reply would let an anonymous sign-up succeed. If the client fell back to one
        // after a passing failure, the second path and the changed session would show it, and the
        // user would have lost the account sign-in.
        FakeHostedBackend backend({ c.reply, test::hosted_token_reply("anon-access", "anon-refresh") });
        auto relay = client(backend);
        auto ensured = relay->ensure_relay_session();
        ASSERT_FALSE(ensured.has_value()) << c.name;
        EXPECT_TRUE(ensured.error().render().starts_with(c.error_start)) << ensured.error().render();
        // A connection that is never answered is never read either, so it records no request.
        if (!c.reply.never_answer) {
            EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(REFRESH) })) << c.name;
        } else {
            EXPECT_TRUE(backend.paths().empty());
        }
        EXPECT_EQ(m_sign_in->current(), expiring) << c.name;
        EXPECT_EQ(stored(), expiring) << c.name;
    }
}

TEST_F(RelayClientTest, ARefusedRefreshTokenLeadsToAnAnonymousSignUpInTheSameRequest)
{
    store({ "old-access", "old-refresh", NOW - 5 });
    // A 400 with invalid_grant means that the server will not take this token again, unlike the
    // 503, the 429 and the stall in the test above. Keeping the session would block each later
    // request, so the client signs up instead.
    FakeHostedBackend backend({ test::hosted_error_reply(400, R"({"error":"invalid_grant"})"),
                                test::hosted_token_reply("anon-access", "anon-refresh", 7200) });
    auto relay = client(backend);
    // Has to be in place before the call below, which writes the warning.
    log::CaptureScope capture;
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(REFRESH), std::string(SIGNUP) }));
    // The log line wraps the complete text of the refresh error, hence the repeated words at its
    // start.
    EXPECT_TRUE(capture.contains(log::Level::warn,
                                 "Session refresh failed (Session refresh failed (400 Bad "
                                 "Request): {\"error\":\"invalid_grant\"}), signing in fresh"));
    SupabaseSession const made { "anon-access", "anon-refresh", NOW + 7200 };
    EXPECT_EQ(m_sign_in->current(), made);
    EXPECT_EQ(stored(), made);
}

TEST_F(RelayClientTest, AStalledOrRefusingSignUpFailsWithoutASignIn)
{
    struct Case {
        std::string name;
        ScriptedResponse reply;
        std::string error_start;
    };
    // The three cases fail at different stages: no reply, a refusal, and a 200 whose body lacks
    // the refresh token. Such a session could not be renewed later, so it is rejected as a whole.
    // The helper takes any status and body, which is why the 200 goes through it too.
    std::vector<Case> const cases {
        { "stalled", test::stalled_reply(), "error sending request for url" },
        { "refused", test::hosted_error_reply(422, "no anonymous sign-ins"),
          "Supabase sign-in failed (422 Unprocessable Entity): no anonymous sign-ins" },
        { "not a token", test::hosted_error_reply(200, R"({"access_token":"a"})"),
          "no refresh_token in response" },
    };
    for (auto const& c : cases) {
        FakeHostedBackend backend({ c.reply });
        auto relay = client(backend);
        auto ensured = relay->ensure_relay_session();
        ASSERT_FALSE(ensured.has_value()) << c.name;
        EXPECT_TRUE(ensured.error().render().starts_with(c.error_start)) << ensured.error().render();
        EXPECT_EQ(m_sign_in->current(), std::nullopt);
        // All cases share one folder, so a file left behind by an earlier case would be noticed
        // here as well.
        EXPECT_FALSE(std::filesystem::exists(session_file()));
        // Sending after a failed sign-up has to end in an error of the client's own, because there
        // is no token to put in the request.
        auto sent = send(*relay);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().render(), "no active Supabase session");
    }
}

TEST_F(RelayClientTest, ALockedKeyringFailsTheRequestAndLeavesTheStoredSignInAlone)
{
    store(STORED); // into the keyring, the file holding only the marker
    std::string const file_before = test::read_file(session_file());
    ASSERT_NE(file_before.find("stored-in-credential-manager"), std::string::npos);
    // From here on reads from the keyring fail. The client must not take this for "no sign-in": an
    // anonymous sign-up would overwrite the user's stored session. The checks below therefore look
    // for an empty request list and for an unchanged file and keyring entry.
    m_store.read_error = "the collection is locked";

    FakeHostedBackend backend({ test::relay_tool_call_reply(test::one_step_arguments("Go")) });
    auto relay = client(backend);
    auto ensured = relay->ensure_relay_session();
    ASSERT_FALSE(ensured.has_value());
    EXPECT_NE(ensured.error().render().find("keyring"), std::string::npos) << ensured.error().render();
    EXPECT_TRUE(backend.paths().empty());
    EXPECT_EQ(test::read_file(session_file()), file_before);
    EXPECT_EQ(m_store.items.at("Korivane/SUPABASE_SESSION"), json::to_indented(STORED));

    // Once unlocked, the stored sign-in is used as it is.
    m_store.read_error.reset();
    // This is the same client that failed above, so a failed read must not be remembered as the
    // absence of a sign-in.
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(RELAY) }));
    EXPECT_EQ(backend.requests().at(0).header("Authorization"), "Bearer stored-access");
}

TEST_F(RelayClientTest, RelayAndAccountCodeShareOneSignIn)
{
    store({ "old-access", "old-refresh", NOW + 5 });
    FakeHostedBackend backend({ test::hosted_token_reply("relay-access", "relay-refresh"),
                                test::relay_tool_call_reply(test::one_step_arguments("Go")) });
    auto relay = client(backend);
    // A second share of the very object the client uses, standing in for the account code. Two
    // separate HostedSignIn objects would each hold their own copy, and a rotated refresh token
    // would be stale in one of them.
    std::shared_ptr<HostedSignIn> const account_side = m_sign_in;
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    // The account code sees the rotated refresh token at once.
    EXPECT_EQ(account_side->current()->refresh_token, "relay-refresh");

    // And a sign-in the account code makes is what the next relay request carries.
    account_side->replace({ "account-access", "account-refresh", NOW + 3600 });
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    // Index 0 is the refresh. The replaced session is valid for an hour, so the second ensure call
    // sends nothing and the relay request is index 1.
    EXPECT_EQ(backend.requests().at(1).header("Authorization"), "Bearer account-access");
}

TEST_F(RelayClientTest, RefusalsAndFailuresBecomeTheirErrorTexts)
{
    std::string const long_body(1000, 'x');
    struct Case {
        std::string name;
        ScriptedResponse reply;
        std::string error;
    };
    // A 402 counts as lack of coins only if its body says so; with another body it is reported
    // like other refusals, by status and text. The "output null" case splices raw text into the
    // reply, which yields a null output next to an empty choices list: the presence of output
    // alone selects the Responses shape. In "unreadable arguments" the JSON is valid but steps has
    // the wrong type, and "blank content" shows that whitespace is not taken for a question to the
    // user.
    std::vector<Case> const cases {
        { "out of coins", test::relay_insufficient_coins_reply(), "insufficient_coins" },
        { "other 402", test::hosted_error_reply(402, R"({"error":"card"})"),
          R"(relay error (402 Payment Required): {"error":"card"})" },
        { "503", test::hosted_error_reply(503, "busy"),
          "The Korivane relay is temporarily unavailable (503). This is on our side and usually clears in a "
          "moment — please try again." },
        { "404", test::hosted_error_reply(404, long_body),
          "relay error (404 Not Found): " + long_body.substr(0, 300) },
        { "401", test::hosted_error_reply(401, "jwt expired"),
          "relay error (401 Unauthorized): jwt expired" },
        { "stalled", test::stalled_reply(), std::string(UNAVAILABLE) },
        { "body not JSON", test::hosted_error_reply(200, "<html>"), "error decoding response body" },
        { "output null", test::relay_responses_reply(R"(null,"choices":[])"),
          "Responses API returned no function_call in output" },
        { "call without text arguments",
          test::relay_responses_reply(R"([{"type":"function_call","arguments":{}}])"),
          "Responses API returned no function_call in output" },
        { "unreadable arguments", test::relay_tool_call_reply(R"({"steps":"no"})"), std::string(UNREADABLE) },
        { "blank content", test::relay_plain_text_reply(" \n\t "), std::string(UNREADABLE) },
        { "broken call",
          test::relay_plain_text_reply("default_api.navigate_step(instruction=Open the File menu)"),
          "The model returned a malformed response. Please try again." },
    };
    for (auto const& c : cases) {
        store(STORED);
        FakeHostedBackend backend({ c.reply });
        auto relay = client(backend);
        ASSERT_TRUE(relay->ensure_relay_session().has_value());
        auto sent = send(*relay);
        ASSERT_FALSE(sent.has_value()) << c.name;
        EXPECT_TRUE(sent.error().render().starts_with(c.error)) << c.name << ": " << sent.error().render();
        // Nothing is retried, and a 401 does not make the client refresh.
        if (!c.reply.never_answer) {
            EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(RELAY) })) << c.name;
        } else {
            EXPECT_TRUE(backend.paths().empty());
        }
        // Holds for the 401 too: a relay refusal leaves the sign-in untouched.
        EXPECT_EQ(m_sign_in->current(), STORED);
    }
    // The sink is not cleared in the loop, so this one check covers all the cases: a failed answer
    // shows no caption.
    EXPECT_TRUE(m_caption.pieces().empty());
}

TEST_F(RelayClientTest, AnswersAreReadFromEitherReplyShape)
{
    GuidanceStep plain_step;
    plain_step.instruction = "Which file do you mean?";
    struct Case {
        std::string name;
        ScriptedResponse reply;
        std::string first_instruction;
        bool needs_input;
        std::uint64_t input_tokens;
        std::uint64_t output_tokens;
    };
    // In the first case the reader passes over the reasoning item, and over the message although
    // it has an arguments string, and takes the function_call; that it is named "other" does not
    // matter. Its arguments are JSON inside a JSON string, hence the extra dump(). Token counts
    // must be non-negative integers: 0 and 57 are kept, while -4 and 5.0 both become 0. Content
    // without a tool call is tried as fenced JSON and as a pseudo-call, and otherwise becomes a
    // question with its outer blanks removed.
    std::vector<Case> const cases {
        { "responses shape, call after other items",
          test::relay_responses_reply(
              R"([{"type":"reasoning"},{"type":"message","arguments":"x"},)"
              R"({"type":"function_call","name":"other","arguments":)" +
                  json::Value(test::one_step_arguments("Open File")).dump() + "}]",
              R"({"input_tokens":900,"output_tokens":40,"input_tokens_details":{"cached_tokens":300}})"),
          "Open File", false, 900, 40 },
        { "chat call, zero input tokens",
          test::relay_tool_call_reply(test::one_step_arguments("Go"), {}, "m",
                                      R"({"prompt_tokens":0,"completion_tokens":57})"),
          "Go", false, 0, 57 },
        { "odd token counts",
          test::relay_tool_call_reply(test::one_step_arguments("Go"), {}, "m",
                                      R"({"prompt_tokens":-4,"completion_tokens":5.0})"),
          "Go", false, 0, 0 },
        { "fenced JSON in the content",
          test::relay_plain_text_reply("```json\n" + test::one_step_arguments("Click OK") + "\n```"),
          "Click OK", false, 0, 0 },
        { "pseudo-call in the content",
          test::relay_plain_text_reply("navigate_step{instruction:Click Print,target_text:Print}"),
          "Click Print", false, 0, 0 },
        { "a plain question becomes a step that asks the user",
          test::relay_plain_text_reply("  Which file do you mean?  "), "Which file do you mean?", true, 0,
          0 },
    };
    for (auto const& c : cases) {
        store(STORED);
        // Without this the captions of earlier cases would still be in the list compared below.
        m_caption.clear();
        FakeHostedBackend backend({ c.reply });
        auto relay = client(backend);
        ASSERT_TRUE(relay->ensure_relay_session().has_value());
        auto sent = send(*relay);
        ASSERT_TRUE(sent.has_value()) << c.name << ": " << sent.error().render();
        ASSERT_EQ(sent->response.steps.size(), 1U) << c.name;
        EXPECT_EQ(sent->response.steps[0].instruction, c.first_instruction) << c.name;
        EXPECT_TRUE(sent->response.steps[0].checkpoint) << c.name;
        EXPECT_EQ(sent->response.needs_input, c.needs_input) << c.name;
        EXPECT_EQ(sent->input_tokens, c.input_tokens) << c.name;
        EXPECT_EQ(sent->output_tokens, c.output_tokens) << c.name;
        // The caption is sent for each of these shapes, including the answers that came without a
        // tool call.
        EXPECT_EQ(m_caption.pieces(), (std::vector<Chunk> { { c.first_instruction, 1 } })) << c.name;
    }
}

TEST_F(RelayClientTest, APlainMessageReplyIsOneCheckpointStepAskingForInput)
{
    store(STORED);
    FakeHostedBackend backend({ test::relay_plain_text_reply("Do you want to save first?") });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    auto sent = send(*relay);
    ASSERT_TRUE(sent.has_value());
    // The whole response is compared, so every field not set here must keep its default value.
    NavigateStepResponse expected;
    GuidanceStep step;
    step.instruction = "Do you want to save first?";
    step.checkpoint = true;
    expected.steps.push_back(step);
    expected.needs_input = true;
    EXPECT_EQ(sent->response, expected);
}

TEST_F(RelayClientTest, AnAnswerWithoutStepsIsNotStreamed)
{
    store(STORED);
    // The reply is valid and the send succeeds. With an empty step list there is just no
    // instruction to show as a caption.
    FakeHostedBackend backend(
        { test::relay_tool_call_reply(R"({"steps":[],"state_summary":"done","needs_input":false})") });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_TRUE(m_caption.pieces().empty());
}

TEST_F(RelayClientTest, BalanceTierAndModelHeadersFeedTheStatus)
{
    store(STORED);
    auto const call = test::one_step_arguments("Go");
    FakeHostedBackend backend({
        test::relay_tool_call_reply(call,
                                    { { "x-coin-balance", "1200" },
                                      { "x-tier-auto-selected", "pro" },
                                      { "x-tier-auto-selected-price", "3" } },
                                    "model-a"),
        test::relay_tool_call_reply(call, { { "x-tier-auto-selected", "pro" } }, "model-b"),
        // The headers count even when the body then fails.
        test::hosted_error_reply(200, "not json"),
    });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());

    ASSERT_TRUE(send(*relay).has_value());
    // status() only looks: the tier is still there for take_auto_tier below. The order matters,
    // since a status read after the take would no longer contain it.
    EXPECT_EQ(relay->status(), (RelayStatus { 1200, "model-a", AutoTier { "pro", 3 } }));
    EXPECT_EQ(relay->coin_balance(), 1200);
    // Taking the tier empties it, so one automatic choice is announced a single time.
    EXPECT_EQ(relay->take_auto_tier(), (AutoTier { "pro", 3 }));
    EXPECT_EQ(relay->take_auto_tier(), std::nullopt);

    // The balance stays without its header; a tier without its price sets no tier.
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_EQ(relay->status(), (RelayStatus { 1200, "model-b", std::nullopt }));

    ASSERT_FALSE(send(*relay).has_value());
    // A body that cannot be read leaves the earlier balance and model in place.
    EXPECT_EQ(relay->status(), (RelayStatus { 1200, "model-b", std::nullopt }));

    relay->reset_managed_session();
    // A reset drops the balance and the model together, so the next account does not start with
    // figures of the previous one.
    EXPECT_EQ(relay->status(), RelayStatus {});
}

// Header values count as they come on the wire: a blank at the end makes a value no integer, even
// though the HTTP layer trims what header() answers.
TEST_F(RelayClientTest, ABalanceWithATrailingBlankIsIgnored)
{
    store(STORED);
    auto const call = test::one_step_arguments("Go");
    // Traced through: the first reply sets 1200. In the second, "900 " is no integer and the
    // balance stays, and the price "3" with a tab is none either, so no tier is set. In the third,
    // the blanks in front are gone before the value is read, which gives 800.
    FakeHostedBackend backend({
        test::relay_tool_call_reply(call, { { "x-coin-balance", "1200" } }),
        test::relay_tool_call_reply(call, { { "x-coin-balance", "900 " },
                                            { "x-tier-auto-selected", "pro" },
                                            { "x-tier-auto-selected-price", "3\t" } }),
        test::relay_tool_call_reply(call, { { "x-coin-balance", "  800" } }),
    });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_EQ(relay->coin_balance(), 1200);
    EXPECT_EQ(relay->take_auto_tier(), std::nullopt);
    // Blanks between the colon and the value are not part of it.
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_EQ(relay->coin_balance(), 800);
}

TEST_F(RelayClientTest, ATierWithoutItsPriceClearsThePreviousTier)
{
    store(STORED);
    auto const call = test::one_step_arguments("Go");
    // The tier of the first reply is deliberately not taken between the two sends. The second
    // reply names a tier without a price, and that must clear the waiting one; otherwise the panel
    // would announce "pro" for a request that ran on something else.
    FakeHostedBackend backend({
        test::relay_tool_call_reply(
            call, { { "x-tier-auto-selected", "pro" }, { "x-tier-auto-selected-price", "3" } }),
        test::relay_tool_call_reply(call, { { "x-tier-auto-selected", "lite" } }),
    });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    ASSERT_TRUE(send(*relay).has_value());
    ASSERT_TRUE(send(*relay).has_value());
    EXPECT_EQ(relay->take_auto_tier(), std::nullopt);
}

TEST_F(RelayClientTest, LogsTheRoutedModelTokensAndHowTheAnswerWasRead)
{
    store(STORED);
    // Each of the four replies leads to a different log line: a Responses call with cached tokens,
    // a chat call without a cached count, a plain message, and arguments that do not parse.
    FakeHostedBackend backend({
        test::relay_responses_reply(
            R"([{"type":"function_call","arguments":)" + json::Value(test::one_step_arguments("Go")).dump() +
                "}]",
            R"({"input_tokens":900,"output_tokens":40,"input_tokens_details":{"cached_tokens":300}})"),
        test::relay_tool_call_reply(test::one_step_arguments("Go")),
        test::relay_plain_text_reply("Which one?"),
        test::relay_tool_call_reply("{broken"),
    });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    // Starts after the session is ensured, so it holds only the lines written by the four sends.
    log::CaptureScope capture;
    ASSERT_TRUE(send(*relay).has_value());
    ASSERT_TRUE(send(*relay).has_value());
    ASSERT_TRUE(send(*relay).has_value());
    ASSERT_FALSE(send(*relay).has_value());
    EXPECT_TRUE(capture.contains(log::Level::info, "[managed] routed=Some(\"relay-model\")"));
    // The share is cached over input: 300 of 900 is 33%. If the reply has no cached count, the
    // line says "not reported" and the share is 0%.
    EXPECT_TRUE(capture.contains(log::Level::info, "[tokens] in=900 out=40 cached=300 (33% of input)"));
    EXPECT_TRUE(
        capture.contains(log::Level::info, "[tokens] in=1200 out=80 cached=not reported (0% of input)"));
    EXPECT_TRUE(
        capture.contains(log::Level::info, "[managed] no tool_call; surfacing plain message as a reply"));
    // Start and end are checked separately because the parser's own message stands between them.
    // The end shows that the raw arguments are logged, which is what makes such a failure
    // traceable.
    bool parse_error_logged = false;
    for (auto const& line : capture.lines())
        parse_error_logged |= line.level == log::Level::warn &&
                              line.text.starts_with("[managed] navigate_step parse error: ") &&
                              line.text.ends_with("\njson: {broken");
    EXPECT_TRUE(parse_error_logged);
}

TEST_F(RelayClientTest, TheBalanceIsReportedAfterEveryRequestAndATierOnce)
{
    store(STORED);
    auto const call = test::one_step_arguments("Go");
    FakeHostedBackend backend({
        test::relay_tool_call_reply(call, { { "x-coin-balance", "1200" },
                                            { "x-tier-auto-selected", "smart" },
                                            { "x-tier-auto-selected-price", "-2" } }),
        test::relay_tool_call_reply(call),
        test::relay_insufficient_coins_reply(),
    });
    auto relay = client(backend);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    // Before the first reply no balance is known, and the panel must get no event rather than a
    // balance of zero.
    EXPECT_TRUE(reported(*relay).empty());

    ASSERT_TRUE(send(*relay).has_value());
    // An event carries its payload as text: the balance as a plain number, the tier as a compact
    // JSON array of name and price. A negative price such as -2 is passed on as it is.
    EXPECT_EQ(reported(*relay), (std::vector<RelayEvent> { { "coin_balance_update", "1200" },
                                                           { "tier_auto_selected", R"(["smart",-2])" } }));
    EXPECT_EQ(reported(*relay), (std::vector<RelayEvent> { { "coin_balance_update", "1200" } }));

    ASSERT_TRUE(send(*relay).has_value());
    // This reply had no balance header, so the remembered 1200 is sent again.
    EXPECT_EQ(reported(*relay), (std::vector<RelayEvent> { { "coin_balance_update", "1200" } }));

    auto refused = send(*relay);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_insufficient_coins(refused.error()));
    // The same words inside an ordinary relay error must not count. A search for the text would
    // open the coins dialog for refusals of another kind.
    EXPECT_FALSE(is_insufficient_coins(Error("relay error (402 Payment Required): insufficient_coins")));
}

// The user signs out (or into another account) while the relay answers: the reply is not about the
// account the program now uses, so its balance, tier and model are not recorded, nothing about the
// account reaches the panel (not even what an earlier reply of the old account recorded), and a
// refusal for lack of coins does not open the coins dialog of the new account.
TEST_F(RelayClientTest, AReplyHeldAcrossASignOutRecordsAndReportsNothing)
{
    SupabaseSession const ANONYMOUS { "anon-access", "anon-refresh", NOW + 3600 };
    struct Case {
        char const* name;
        test::ScriptedResponse held_reply;
        // Whether the held request still returns an answer. A step does so even after the
        // sign-out, because only the account's figures are dropped.
        bool answered;
    };
    auto const call = test::one_step_arguments("Go");
    for (auto const& c : std::vector<Case> {
             { "a step with the old account's balance and tier",
               test::relay_tool_call_reply(call,
                                           { { "x-coin-balance", "900" },
                                             { "x-tier-auto-selected", "pro" },
                                             { "x-tier-auto-selected-price", "3" } },
                                           "model-b"),
               true },
             { "the old account's coins ran out", test::relay_insufficient_coins_reply(), false } }) {
        SCOPED_TRACE(c.name);
        store(STORED);
        // The two promises fix the order of events between threads: arrived tells the test that
        // the held request has reached the backend, and signed_out tells the backend that the
        // account has changed and the reply may go out.
        std::promise<void> arrived;
        std::promise<void> signed_out;
        auto const let_go = signed_out.get_future().share();
        int replies = 0;
        // The script is empty because the route function supplies the replies. The first request
        // is answered at once and records 1200 and model-a for the old account; the second is
        // held. A third in the same case would set the arrived promise twice, which throws.
        FakeHostedBackend backend(
            {}, { .route = [&](test::RecordedRequest const&) -> std::optional<test::ScriptedResponse> {
                if (replies++ == 0)
                    return test::relay_tool_call_reply(call, { { "x-coin-balance", "1200" } }, "model-a");
                arrived.set_value();
                // The limit keeps the backend from waiting for ever if the test stops early. In a
                // good run the wait is short, and it has to be: the client gives up after its own
                // timeout of one second.
                let_go.wait_for(30s);
                return c.held_reply;
            } });
        auto relay = client(backend);
        ASSERT_TRUE(relay->ensure_relay_session().has_value());
        ASSERT_TRUE(send(*relay).has_value());
        ASSERT_EQ(reported(*relay), (std::vector<RelayEvent> { { "coin_balance_update", "1200" } }));

        // The send needs a thread of its own, as it blocks until this thread releases the reply.
        // With a deferred launch the request would not start before held.get(), and the wait below
        // would run out.
        auto held = std::async(std::launch::async, [&] { return send(*relay); });
        ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);
        // Replaced only after the request has arrived, so that request surely left with the old
        // account's token. Swapping earlier would test an ordinary request of the new account.
        m_sign_in->replace(ANONYMOUS);
        signed_out.set_value();
        auto const answer = held.get();

        EXPECT_EQ(answer.has_value(), c.answered);
        if (!answer) {
            // The refusal is still an error, but no longer the kind that opens the coins dialog.
            EXPECT_FALSE(is_insufficient_coins(answer.error())) << answer.error().render();
        }
        // Empty means more than "the late reply was ignored": the 1200 and model-a recorded before
        // the sign-out have to be gone as well.
        EXPECT_EQ(relay->status(), RelayStatus {});
        EXPECT_EQ(relay->routed_model(), std::nullopt);
        EXPECT_EQ(reported(*relay), std::vector<RelayEvent> {});
    }
}

// A refresh renews the same sign-in: what its replies recorded stays the account's.
TEST_F(RelayClientTest, ARefreshedSignInKeepsWhatItsRepliesRecorded)
{
    store(STORED);
    // The relay reply comes first in the script because the stored session is still good for the
    // first send; the token reply answers the refresh after the clock has moved.
    FakeHostedBackend backend(
        { test::relay_tool_call_reply(test::one_step_arguments("Go"), { { "x-coin-balance", "1200" } }),
          test::hosted_token_reply("new-access", "new-refresh", 3600) });
    auto relay = client(backend);
    // No ensure call comes before this one, since the stored session is enough for a send.
    ASSERT_TRUE(send(*relay).has_value());
    // Past the sign-in's expiry: the next request refreshes it first.
    m_clock.set_unix_ms((NOW + 3600) * 1000);
    ASSERT_TRUE(relay->ensure_relay_session().has_value());
    EXPECT_EQ(m_sign_in->current()->access_token, "new-access");
    // The access token has changed, yet the balance remains. What ties the figures to an account
    // can therefore not be the token text; a refresh continues the sign-in, while replace() with
    // another account, as in the test above, ends it.
    EXPECT_EQ(reported(*relay), (std::vector<RelayEvent> { { "coin_balance_update", "1200" } }));
}

TEST(ManagedClientSettings, SignInRequestsAreBoundedLikeTheRefresh)
{
    // The sign-up runs inside the router's lock: a stalled auth server must not hold it for ever.
    ManagedClientSettings const settings;
    // Read from default settings, as the fixture puts in its own one-second limits and would hide
    // a change here. Connecting has a shorter limit of its own, so an unreachable server is given
    // up on long before the 90 seconds.
    EXPECT_EQ(settings.auth_http.timeout, std::chrono::milliseconds(90'000));
    EXPECT_EQ(settings.auth_http.connect_timeout, std::chrono::milliseconds(10'000));
    EXPECT_EQ(settings.timeout, 90s);
}

TEST(RelayHeaders, OnlyCleanValuesCount)
{
    struct Case {
        std::optional<std::string_view> raw;
        std::optional<std::int64_t> integer;
        // Whether relay_text_header accepts the raw value. A value can be valid text without being
        // an integer, so the two results are listed separately.
        bool text;
    };
    // An integer is an optional sign followed by digits only, so a lone sign, an empty value or a
    // blank on either side gives none. The range is that of int64: 9223372036854775807 is accepted
    // and one more is refused, not clamped. Text is looser: the empty value and a tab pass, while
    // the byte 0x7f and bytes outside ASCII do not. An absent header gives neither.
    for (auto const& c : std::vector<Case> { { "1200", 1200, true },
                                             { "+5", 5, true },
                                             { "-3", -3, true },
                                             { "0", 0, true },
                                             { "9223372036854775807", INT64_MAX, true },
                                             { "-9223372036854775808", INT64_MIN, true },
                                             { "9223372036854775808", std::nullopt, true },
                                             { "1200 ", std::nullopt, true },
                                             { " 1200", std::nullopt, true },
                                             { "+", std::nullopt, true },
                                             { "-", std::nullopt, true },
                                             { "", std::nullopt, true },
                                             { "12a", std::nullopt, true },
                                             { "1\t2", std::nullopt, true },
                                             { "pro\x7f", std::nullopt, false },
                                             { "caf\xc3\xa9", std::nullopt, false },
                                             { std::nullopt, std::nullopt, false } }) {
        // The replacement text only serves the failure message; the functions themselves get the
        // absent value.
        EXPECT_EQ(relay_integer_header(c.raw), c.integer) << c.raw.value_or("<absent>");
        EXPECT_EQ(relay_text_header(c.raw).has_value(), c.text) << c.raw.value_or("<absent>");
    }
}

} // namespace
} // namespace korivane
