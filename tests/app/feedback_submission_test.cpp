/*
 * Checks the way a feedback report takes: an optional row in a local file, then an upload to a
 * scripted backend, with the outcome logged. The first two tests cover the functions that decide
 * whether a URL is local and how typed text is trimmed. The fixture holds the settings, the
 * sign-in, a fixed clock and a data folder; a test edits config, points it at a backend and
 * submits, and each submit copies config into the settings the report reads. The last test runs a
 * report and a relay request at once on one sign-in.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account/hosted_sign_in.h"
#include "app/feedback_submission.h"
#include "platform/fake/fake_secret_store.h"
#include "router/clients/relay_client.h"
#include "router/clients/relay_messages.h"
#include "settings/config.h"
#include "support/fake_hosted_backend.h"
#include "support/file_contents.h"
#include "support/python_script.h"
#include "support/recording_stream_sink.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using test::FakeHostedBackend;
using test::ScriptedResponse;

// In seconds, as the sessions' expiry times are; the clock and the local row's timestamp_ms count
// milliseconds, hence 1700000000000 there.
constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::string_view FEEDBACK = "/rest/v1/feedback";
// Compared with the whole request target, so the query string is part of it.
constexpr std::string_view REFRESH = "/auth/v1/token?grant_type=refresh_token";
// A publishable key in the compact form of a JSON web token, and one that is not.
constexpr std::string_view JWT_KEY = "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2ln";
// Has no dots and so not the three parts of a JSON web token; a report that has only this key goes
// out without an Authorization header.
constexpr std::string_view PLAIN_KEY = "sb_publishable_abc";

TEST(LocalEndpoint, NamesThisMachineOrTheLocalNetwork)
{
    struct Case {
        std::string_view url;
        bool local;
    };
    for (auto const& c : std::vector<Case> {
             { "http://localhost:11434", true },
             { "http://192.168.1.20:11434", true },
             { "http://LOCALHOST./", true },
             { "http://printer.lan./v1", true },
             { "http://[fd00::1]:8000/", true },
             { "http://[fe80::1]/", true },
             { "http://[::1]/", true },
             { "http://[::]/", true },
             { "http://172.31.255.255/", true },
             { "http://172.32.0.1/", false },
             { "http://[::ffff:127.0.0.1]/", false },
             { "", true },
             { "   ", true },
             { "http://", true },
             { "localhost:11434", true },
             { "http://2130706433/", true },
             { "http://0x7f.1/", true },
             { "http://%31%32%37.0.0.1/", true },
             { "http://"
               "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD"
               "\x93\xEF\xBD\x94/",
               true },                      // full-width "localhost"
             { "http://1.2.3.4.5/", true }, // does not parse
             { "http://127.0.0.1@api.example.com/", false },
             { "http://api.example.com@127.0.0.1/", true },
             { "https://dashscope.aliyuncs.com/compatible-mode/v1", false },
             { "http://box.internal:8080", true },
             { "http://my.home.arpa", true },
             { "http://studio.local", true },
             { "http://notlocalhost", false },
             { "http://0.0.0.0:11434", true },
             { "http://169.254.10.1", true },
             { "http://11.0.0.1", false },
             { "file:///srv/models", true },
             { "mailto:ops@example.com", true },
             { "  http://10.1.2.3/  ", true },
             { "http://.../", false },
         })
        EXPECT_EQ(is_local_endpoint(c.url), c.local) << c.url;
}

// The limit counts characters after trimming, and a text with nothing left becomes nullopt rather
// than an empty string. The second argument says whether typed text may be kept at all.
TEST(FeedbackText, IsTrimmedCutToFiveHundredCharactersOrDropped)
{
    // Two blanks, 599 letters and one two-byte character: trimming leaves 600 characters, and the
    // cut keeps the first 500, all of them "a". Cutting before trimming would leave 498.
    std::string const long_text = std::string(2, ' ') + std::string(599, 'a') + "\xC3\xA9";
    EXPECT_EQ(clip_feedback_text(long_text, true), std::string(500, 'a'));
    // 501 characters in 1002 bytes: a limit counted in bytes would stop at 250 characters, not
    // 500.
    std::string const accents = [] {
        std::string text;
        for (int i = 0; i < 501; ++i)
            text += "\xC3\xA9";
        return text;
    }();
    EXPECT_EQ(unicode::char_count(*clip_feedback_text(accents, true)), 500u);
    // The em space takes three bytes in UTF-8, so a trim that knows ASCII blanks alone would leave
    // it and keep the text.
    EXPECT_EQ(clip_feedback_text(" \xE2\x80\x83 \n", true), std::nullopt); // blanks, an em space among them
    EXPECT_EQ(clip_feedback_text(std::nullopt, true), std::nullopt);
    EXPECT_EQ(clip_feedback_text("kept", false), std::nullopt);
    EXPECT_EQ(clip_feedback_text("\tword \n", true), "word");
}

// A report's road on the fake backend, with the router's settings, the one sign-in and a data folder.
class FeedbackSubmission : public ::testing::Test {
protected:
    FeedbackSubmission()
    {
        // Sets the time that expiry is judged against, so a session ending at NOW + 30 is about to
        // expire in every run.
        clock.set_unix_ms(NOW * 1000);
        config = default_ai_config();
        // Uploaded whatever the base URLs say, so a test that is not about local models need not
        // set them.
        config.api_provider = "anthropic";
        config.supabase_anon_key = std::string(PLAIN_KEY);
    }

    // The settings in force as `config` holds them now.
    FeedbackContext context()
    {
        *settings_in_force.lock() = config;
        // Built anew for each submit, so a change to config counts from the next submit on and
        // does not reach a report already under way.
        FeedbackContext made {
            .settings = settings_in_force, .sign_in = *sign_in, .data_dir = data.path(), .clock = clock
        };
        // Both exchanges are bounded, so a reply that does not come ends in an error instead of
        // hanging the run. A test that holds a reply back must let it go within this time.
        made.refresh_http.timeout = 5s;
        made.upload_http.timeout = 5s;
        return made;
    }

    Result<void> submit(FeedbackPayload payload) { return submit_feedback(std::move(payload), context()); }

    // A report with all fourteen members set, so that a member lost on the way shows up in the key
    // lists below. Some values are picked to show what is done to them.
    static FeedbackPayload payload()
    {
        FeedbackPayload p;
        p.kind = "wrong_spot";
        // Blanks at both ends, to be trimmed before the text is recorded.
        p.note = "  the pointer was off  ";
        p.app_version = "0.7.47";
        p.provider = "anthropic";
        p.model = "claude-sonnet-5";
        p.task_prompt = "make the title bold";
        // Longer than the 500 characters allowed for typed texts, to show that the instruction is
        // not cut.
        p.instruction = std::string(900, 'i');
        p.target_text = "Bold";
        p.located = true;
        p.locate_role = "button";
        // A float cannot hold 0.85 exactly; widened to double it is 0.8500000238418579, the number
        // both records must show.
        p.locate_conf = 0.85f;
        p.app_window = "Writer";
        p.session_id = "s-1";
        // Belongs in the local row alone; the upload leaves it out.
        p.request_id = "r-1";
        return p;
    }

    // Returns the whole file. Parsing it as one JSON value works while it holds a single row, so a
    // test that submits in a loop removes the training folder each time.
    std::string local_row() const { return test::read_file(data / "training" / "feedback.jsonl"); }

    // The members of a JSON text as Python's json module reads them: the keys in order, and
    // each value as Python writes it back.
    static std::string python_reading(std::string const& text)
    {
        test::TempDir dir;
        test::write_file(dir / "body.json", text);
        // Using another JSON reader checks the bytes independently of json::Value. The output is
        // two lines: the keys in the order written, then the number as Python's repr gives it,
        // which exposes any rounding on the way.
        return test::python_output(R"PY(
import json, sys
obj = json.loads(open(sys.argv[1], encoding="utf-8").read())
print(json.dumps(list(obj.keys())))
print(repr(obj.get("locate_conf")))
)PY",
                                   { (dir / "body.json").string() });
    }

    // The four headers a report sets, in the order they went on the wire.
    static std::vector<std::string> report_headers(test::RecordedRequest const& request)
    {
        // Names are compared in lower case because HTTP header names ignore case. Headers outside
        // the four are skipped, and a header sent twice would be listed twice.
        std::vector<std::string> names;
        for (auto const& [name, value] : request.headers)
            for (std::string_view const ours : { "apikey", "authorization", "content-type", "prefer" })
                if (to_lower_ascii(name) == ours)
                    names.push_back(to_lower_ascii(name) + ": " + value);
        return names;
    }

    // Config keeps the address set last, so a test that makes another backend must call this again
    // before it submits.
    void set_backend(FakeHostedBackend const& backend) { config.supabase_url = backend.base_url(); }

    test::TempDir data;
    FakeSecretStore store;
    // Declared after data and store because its initialiser uses both, and members are built in
    // the order of declaration. This storage is where a renewed session is saved.
    std::shared_ptr<HostedSignIn> sign_in =
        std::make_shared<HostedSignIn>(HostedSignIn::Storage { data.path(), store, false });
    ManualClock clock;
    // Held by the relay's own request in the test below, as a model exchange holds the router.
    std::mutex router_lock;
    // The copy that tests edit freely; context() puts it into settings_in_force under that
    // object's lock, and the report reads it from there.
    AiConfig config;
    Guarded<AiConfig> settings_in_force;
};

// Any status from 200 to 299 counts as sent, and the reply's text is not read then; 299 and 300
// test the upper edge.
TEST_F(FeedbackSubmission, UploadsTheReportAndReadsTheStatus)
{
    struct Case {
        ScriptedResponse reply;
        // The expected error text, or nullopt for a report that is sent. It ends with the
        // backend's code and message joined by a space, so "42501 row-level security" appears when
        // the body has both, and a body with neither leaves two blanks after the colon.
        std::optional<std::string> error;
    };
    for (auto const& c : std::vector<Case> {
             { ScriptedResponse::text(201, ""), std::nullopt },
             { ScriptedResponse::text(299, "not read"), std::nullopt },
             { ScriptedResponse::text(300, ""), "submit_feedback failed (300 Multiple Choices):  " },
             { test::hosted_error_reply(403, R"({"code":"42501","message":"row-level security"})"),
               "submit_feedback failed (403 Forbidden): 42501 row-level security" },
             { ScriptedResponse::text(500, "Internal error, not JSON"),
               "submit_feedback failed (500 Internal Server Error):  " },
         }) {
        // One scripted reply for each case, as one request is expected: nobody is signed in, so
        // there is nothing to refresh.
        FakeHostedBackend backend({ c.reply });
        set_backend(backend);
        // Must be in place before the report is submitted, or the line logged for it would be
        // missed.
        log::CaptureScope capture;
        auto const sent = submit(payload());
        ASSERT_EQ(sent.has_value(), !c.error) << c.reply.status;
        if (c.error) {
            EXPECT_EQ(sent.error().render(), *c.error);
            EXPECT_TRUE(capture.contains(log::Level::warn, "[feedback] wrong_spot row refused: " + *c.error));
        } else {
            EXPECT_TRUE(capture.contains(log::Level::info, "[feedback] wrong_spot row sent"));
        }
        ASSERT_EQ(backend.paths(), std::vector<std::string> { std::string(FEEDBACK) });
        auto const request = backend.requests().at(0);
        EXPECT_EQ(request.method, "POST");
        // Not signed in, and the key is not a JSON web token: no Authorization at all.
        EXPECT_EQ(report_headers(request),
                  (std::vector<std::string> { "apikey: sb_publishable_abc", "content-type: application/json",
                                              "prefer: return=minimal" }));
        // Thirteen sorted keys: the payload's fourteen without request_id.
        EXPECT_EQ(python_reading(request.body),
                  R"(["app_version", "app_window", "instruction", "kind", "locate_conf", "locate_role", )"
                  R"("located", "model", "note", "provider", "session_id", "target_text", "task_prompt"])"
                  "\n0.8500000238418579\n");
        auto const body = Value::parse(request.body);
        EXPECT_EQ(body["note"], "the pointer was off");
        // All 900 characters arrive, since the 500-character limit does not apply to this member.
        EXPECT_EQ(body["instruction"], std::string(900, 'i'));
    }
}

// Covers both states of the capture switch. The upload takes place in either; only the file
// depends on the switch.
TEST_F(FeedbackSubmission, TheLocalRowIsWrittenOnlyUnderTrainingCaptureWithSortedKeysAndTheTimeLast)
{
    config.training_capture_enabled = true;
    FakeHostedBackend backend({ ScriptedResponse::text(201, "") });
    set_backend(backend);
    ASSERT_TRUE(submit(payload()).has_value());
    auto const row = local_row();
    // Checked on the raw text, since the line's end matters too: the number is NOW in
    // milliseconds, written as an integer, and the newline ends the row.
    ASSERT_TRUE(row.ends_with(",\"timestamp_ms\":1700000000000}\n")) << row;
    // The upload's thirteen keys plus request_id and timestamp_ms. The time is also last in sorted
    // order, as "ti" comes after "ta" in task_prompt.
    EXPECT_EQ(
        python_reading(row),
        R"(["app_version", "app_window", "instruction", "kind", "locate_conf", "locate_role", "located", )"
        R"("model", "note", "provider", "request_id", "session_id", "target_text", "task_prompt", )"
        R"("timestamp_ms"])"
        "\n0.8500000238418579\n");
    EXPECT_EQ(Value::parse(row)["request_id"], "r-1");
    // The upload never carries the request id.
    EXPECT_EQ(backend.requests().at(0).body.find("request_id"), std::string::npos);

    config.training_capture_enabled = false;
    // Without this the folder from the first half would still exist and the last check could not
    // tell whether the second report wrote anything.
    fs::remove_all(data / "training");
    FakeHostedBackend second({ ScriptedResponse::text(201, "") });
    set_backend(second);
    ASSERT_TRUE(submit(payload()).has_value());
    EXPECT_FALSE(fs::exists(data / "training"));
}

// Two questions are decided apart. A local model keeps the report from being uploaded and drops
// the typed texts even from the local row; with a remote model, log_request_text decides whether
// the texts are kept, and the report is uploaded in both cases.
TEST_F(FeedbackSubmission, ALocalModelKeepsTheTypedTextsAndTheReportAtHome)
{
    struct Case {
        std::string provider;
        std::string base_url;
        bool log_request_text;
        bool uploaded;
        bool texts_kept;
    };
    for (auto const& c : std::vector<Case> {
             { "ollama", "http://localhost:11434", true, false, false },
             { "ollama", "http://203.0.113.7:11434", true, true, true },
             { "custom", "http://box.lan:8000/v1", true, false, false },
             { "qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1", false, true, false },
             // Any other provider is uploaded whatever the base URLs say.
             { "anthropic", "http://localhost:11434", true, true, true },
         }) {
        config.api_provider = c.provider;
        // All three get the same URL, so the provider's name alone decides whether it matters:
        // localhost stops the upload for ollama but not for anthropic.
        config.ollama_base_url = config.custom_base_url = config.qwen_base_url = c.base_url;
        config.log_request_text = c.log_request_text;
        config.training_capture_enabled = true;
        fs::remove_all(data / "training");
        FakeHostedBackend backend({ ScriptedResponse::text(201, "") });
        set_backend(backend);
        auto report = payload();
        report.kind = "request";
        log::CaptureScope capture;
        // A report kept at home is a success for the caller, not an error.
        ASSERT_TRUE(submit(report).has_value()) << c.provider << " " << c.base_url;
        EXPECT_EQ(backend.requests().size(), c.uploaded ? 1u : 0u) << c.provider << " " << c.base_url;
        auto const row = Value::parse(local_row());
        EXPECT_EQ(row["task_prompt"].is_null(), !c.texts_kept) << c.provider;
        EXPECT_EQ(row["note"].is_null(), !c.texts_kept) << c.provider;
        // The backend has no request to look at when the report stayed at home, so the log line is
        // checked there instead.
        if (c.uploaded) {
            auto const body = Value::parse(backend.requests().at(0).body);
            EXPECT_EQ(body["task_prompt"].is_null(), !c.texts_kept) << c.provider;
        } else {
            EXPECT_TRUE(capture.contains(
                log::Level::info,
                "[feedback] request row not logged: the AI runs on this machine or network"));
        }
    }
}

// The row is written before the backend's settings are looked at, so a report that cannot be
// uploaded still leaves its local record.
TEST_F(FeedbackSubmission, AMissingBackendSettingFailsAfterTheLocalRow)
{
    config.training_capture_enabled = true;
    config.supabase_url.reset();
    EXPECT_EQ(submit(payload()).error().render(), "SUPABASE_URL not configured");
    EXPECT_FALSE(local_row().empty());
    // The address just has to be present: the error names the missing key, not a failed
    // connection.
    config.supabase_url = "http://127.0.0.1:9";
    config.supabase_anon_key.reset();
    EXPECT_EQ(submit(payload()).error().render(), "SUPABASE_ANON_KEY not configured");
}

// A signed-in user's token wins over the key. Without one, the key serves as bearer if it has the
// form of a token, and otherwise no Authorization header is sent.
TEST_F(FeedbackSubmission, TheBearerIsTheUsersTokenElseAKeyShapedLikeAToken)
{
    struct Case {
        std::optional<SupabaseSession> signed_in;
        std::string_view key;
        std::optional<std::string> bearer;
    };
    for (auto const& c : std::vector<Case> {
             { std::nullopt, PLAIN_KEY, std::nullopt },
             { std::nullopt, JWT_KEY, "Bearer " + std::string(JWT_KEY) },
             { SupabaseSession { "user-access", "user-refresh", NOW + 3600 }, JWT_KEY, "Bearer user-access" },
         }) {
        // A new sign-in for each case, so that no session carries over from the one before.
        sign_in = std::make_shared<HostedSignIn>();
        if (c.signed_in)
            sign_in->replace(*c.signed_in);
        config.supabase_anon_key = std::string(c.key);
        FakeHostedBackend backend({ ScriptedResponse::text(201, "") });
        set_backend(backend);
        ASSERT_TRUE(submit(payload()).has_value());
        EXPECT_EQ(backend.requests().at(0).header("Authorization"), c.bearer) << c.key;
        // The apikey header carries the configured key even when the bearer is the user's token.
        EXPECT_EQ(backend.requests().at(0).header("apikey"), std::string(c.key));
    }
}

TEST_F(FeedbackSubmission, AnExpiringSignInIsRefreshedSavedAndUsedFirst)
{
    // Thirty seconds from expiry is close enough for a refresh, while the hour left in the test
    // above is not.
    sign_in->replace({ "old-access", "old-refresh", NOW + 30 });
    // Replies are scripted in the order the requests are expected: the token first, then the
    // upload.
    FakeHostedBackend backend(
        { test::hosted_token_reply("new-access", "new-refresh", 3600), ScriptedResponse::text(201, "") });
    set_backend(backend);
    ASSERT_TRUE(submit(payload()).has_value());
    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(REFRESH), std::string(FEEDBACK) }));
    EXPECT_EQ(Value::parse(backend.requests().at(0).body), (Value { { "refresh_token", "old-refresh" } }));
    EXPECT_EQ(backend.requests().at(1).header("Authorization"), "Bearer new-access");
    // The reply gives a lifetime of 3600 seconds, counted from the fixed clock: 1700000000 + 3600
    // = 1700003600.
    SupabaseSession const renewed { "new-access", "new-refresh", NOW + 3600 };
    EXPECT_EQ(sign_in->current(), renewed);
    // Saved where start-up will look for it.
    EXPECT_EQ(*read_stored_session(data / "supabase_session.json", store, false), renewed);
}

// A refused refresh does not cost the user the report: it is sent without the old token, and since
// the key is not shaped like a token either, without any Authorization header.
TEST_F(FeedbackSubmission, AFailedRefreshSendsTheReportWithoutTheUsersToken)
{
    sign_in->replace({ "old-access", "old-refresh", NOW + 30 });
    FakeHostedBackend backend(
        { test::hosted_error_reply(400, R"({"error":"invalid_grant"})"), ScriptedResponse::text(201, "") });
    set_backend(backend);
    log::CaptureScope capture;
    ASSERT_TRUE(submit(payload()).has_value());
    EXPECT_EQ(backend.paths(), (std::vector<std::string> { std::string(REFRESH), std::string(FEEDBACK) }));
    EXPECT_EQ(backend.requests().at(1).header("Authorization"), std::nullopt);
    // The sign-in is left as it was rather than cleared.
    EXPECT_EQ(sign_in->current()->access_token, "old-access");
    // Comparing the full list also shows that the failed refresh adds no line of its own here.
    EXPECT_EQ(capture.texts(), std::vector<std::string> { "[feedback] wrong_spot row sent" });
}

TEST_F(FeedbackSubmission, AnUnreachableBackendIsTheClientsOwnError)
{
    // A local port where no server is expected, so the connection itself fails and there is no
    // HTTP status to report.
    config.supabase_url = "http://127.0.0.1:1";
    log::CaptureScope capture;
    auto const sent = submit(payload());
    ASSERT_FALSE(sent.has_value());
    // The wording comes from the HTTP client, so the log is compared with the returned error
    // instead of a fixed text.
    EXPECT_TRUE(
        capture.contains(log::Level::warn, "[feedback] wrong_spot row refused: " + sent.error().render()));
}

// Bad arguments end the command before it writes the row or contacts the backend, and the error
// names what is missing.
TEST_F(FeedbackSubmission, TheCommandReadsItsArgumentBeforeAnythingElse)
{
    config.training_capture_enabled = true;
    FakeHostedBackend backend({ ScriptedResponse::text(201, "") });
    set_backend(backend);
    auto const missing_kind =
        submit_feedback_command(Value { { "payload", { { "note", "x" } } } }, context());
    EXPECT_EQ(missing_kind.error().render(),
              "invalid args `payload` for command `submit_feedback`: missing field `kind`");
    EXPECT_EQ(
        submit_feedback_command(Value::object(), context()).error().render(),
        "invalid args `payload` for command `submit_feedback`: command submit_feedback missing required "
        "key payload");
    // Capture is on and a reply is waiting, so an empty request list and a missing folder prove
    // the early return. The reply is still there for the valid call below.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(fs::exists(data / "training"));

    // Members besides the fourteen are dropped from both records.
    ASSERT_TRUE(
        submit_feedback_command(Value { { "payload", { { "kind", "worked" }, { "extra", 1 } } } }, context())
            .has_value());
    EXPECT_EQ(local_row().find("extra"), std::string::npos);
    EXPECT_EQ(backend.requests().at(0).body.find("extra"), std::string::npos);
}

// A report that refreshes the sign-in while a relay request, holding the router's lock, finds the
// same sign-in expiring: the relay waits for the report's refresh and uses its result, so the
// refresh token is spent once and neither side waits for the other's lock.
TEST_F(FeedbackSubmission, ARelayRequestWaitsForTheReportsRefreshAndUsesIt)
{
    sign_in->replace({ "old-access", "old-refresh", NOW + 30 });
    ScriptedResponse held_refresh = test::hosted_token_reply("new-access", "new-refresh", 3600);
    // The backend holds this part of the reply until release(), which keeps the report in the
    // middle of its refresh.
    held_refresh.body.at(0).held = true;
    // The report's upload and the relay request may reach the backend in either order; both take
    // a relay reply (the report does not read the body).
    FakeHostedBackend backend({ held_refresh,
                                test::relay_tool_call_reply(test::one_step_arguments("Click Bold")),
                                test::relay_tool_call_reply(test::one_step_arguments("Click Bold")) });
    set_backend(backend);

    auto report = std::async(std::launch::async, [&] { return submit(payload()); });
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // The relay must not start until the refresh has reached the backend; otherwise it could be
    // the one to refresh and the test would check another order. The limit ends the wait if the
    // request does not come.
    while (backend.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(backend.paths(), std::vector<std::string> { std::string(REFRESH) });

    ManagedClientSettings settings;
    settings.supabase_url = backend.base_url();
    settings.anon_key = std::string(PLAIN_KEY);
    settings.timeout = 5s;
    settings.auth_http.timeout = 5s;
    // The same clock as the report's, so the relay too finds the session thirty seconds from
    // expiry.
    settings.clock = &clock;
    // Passing the fixture's sign_in is the point of the test: both sides share one session and its
    // refresh.
    auto relay = std::move(*new_managed_client(std::move(settings), sign_in));
    test::RecordingSink caption;
    auto relay_request = std::async(std::launch::async, [&]() -> Result<ModelAnswer> {
        // Held across both calls, so the wait for the report's refresh happens with the router
        // locked. The report must finish without needing this lock.
        std::lock_guard router(router_lock);
        TRY(relay->ensure_relay_session());
        return relay->send_relay_request(build_relay_messages("Bold it", "QUJD", "ctx", {}, false),
                                         caption.sink());
    });
    // The relay thread may not have reached its wait yet. That changes nothing below: arriving
    // later, it finds the renewed session.
    backend.release();

    // Waiting with a limit before get() turns a deadlock into a failed check here rather than an
    // endless get().
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(relay_request.wait_for(20s), std::future_status::ready);
    auto const reported = report.get();
    EXPECT_TRUE(reported.has_value()) << (reported ? "" : reported.error().render());
    auto const answer = relay_request.get();
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().render());

    auto const requests = backend.requests();
    ASSERT_EQ(requests.size(), 3u);
    auto const token_requests =
        std::count_if(requests.begin(), requests.end(), [](auto const& r) { return r.target == REFRESH; });
    EXPECT_EQ(token_requests, 1);
    // Request 0 is the refresh. The other two may come in either order, so both are held to the
    // same check: the new token.
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer new-access") << requests[i].target;
    EXPECT_EQ(sign_in->current()->access_token, "new-access");
}

} // namespace
} // namespace korivane
