// The panel's other commands while a task's model request is under way, in the whole program: the
// model's answer (a local Ollama server's, or the hosted relay's) is held back by the test, and
// meanwhile the user presses OK in Settings, opens the recent tasks and reopens one, and signs out.
// Each answers while the request is still held: none waits for the model's answer.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/private_keyring.h"
#include "desktop/running_program.h"
#include "session/session_files.h"
#include "session/session_record.h"
#include "support/fake_hosted_backend.h"
#include "support/file_contents.h"
#include "support/session_ids.h"
#include "widget_factory.h"
#include "x11_test_support.h"

namespace {

using namespace std::chrono_literals;
using desktop_probe::spin_until;
using namespace korivane::test;
using korivane::testing::WidgetFactory;

// What the panel answers in is looked for this long while the model's answer is held back. The
// request itself would wait far longer (the local server's limit is two minutes, the relay's 90 s),
// so a command that waits for it never answers in this time.
constexpr auto WHILE_HELD = 30s;

// The stored session that the recent tasks list shows.
constexpr char const* STORED_TASK = "Rename the chart's legend";

// The hosted backend of the sign-out test: each sign-up a new sign-in, the first of them the user's
// e-mail account and the next ones anonymous, and a relay whose model answer stays held back.
struct HostedBackend {
    std::mutex mutex;
    int sign_ups = 0;
    bool relay_asked = false;
};

FakeHttpServer::Route hosted_backend_route(std::shared_ptr<HostedBackend> const& backend)
{
    auto const json = [](std::string body) {
        return ScriptedResponse::text(200, std::move(body), { { "Content-Type", "application/json" } });
    };
    return [backend, json](RecordedRequest const& request) -> std::optional<ScriptedResponse> {
        std::lock_guard lock(backend->mutex);
        auto const route = request.method + " " + request.target.substr(0, request.target.find('?'));
        if (route == "POST /auth/v1/signup") {
            auto const n = ++backend->sign_ups;
            return hosted_token_reply(fmt::format("access-{}", n), fmt::format("refresh-{}", n));
        }
        if (route == "GET /auth/v1/user")
            return request.header("Authorization") == "Bearer access-1"
                       ? json(R"({"email":"ana@example.com","is_anonymous":false,)"
                              R"("app_metadata":{"providers":["email"]}})")
                       : json(R"({"email":null,"is_anonymous":true,"app_metadata":{"providers":[]}})");
        if (route == "POST /auth/v1/logout")
            return ScriptedResponse::text(204, "");
        if (route == "GET /functions/v1/relay")
            return json(R"({"tier":"paid","coin_balance_microdollars":125000,"promo_coins_granted":0,)"
                        R"("promo_offer":null})");
        if (route == "POST /functions/v1/relay") {
            backend->relay_asked = true;
            auto held = relay_tool_call_reply(one_step_arguments("Click the toggle"));
            held.body.front().held = true;
            return held;
        }
        return ScriptedResponse::text(404, "{}");
    };
}

class ModelAtWorkDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { factory.emplace(true, 1280, 900); }
    static void TearDownTestSuite() { factory.reset(); }

    void SetUp() override
    {
        ASSERT_NE(x.get(), nullptr) << "needs an X display (scripts/with-desktop)";
        folder = std::filesystem::temp_directory_path() /
                 fmt::format("korivane-model-at-work-{}-{}", ::getpid(), ++runs);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data" / "sessions");
    }

    void TearDown() override
    {
        if (HasFailure() && program)
            std::cerr << program->output() << "\n";
        program.reset();
        keyring.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The program on `.env`, following the factory once its panel reads ready.
    void start(std::string const& env)
    {
        write_file(folder / "data" / ".env", env + "TTS_ENABLED=false\n");
        program.emplace(folder, std::vector<std::string> { "API_PROVIDER", "OLLAMA_BASE_URL", "OLLAMA_MODEL",
                                                           "SUPABASE_URL", "SUPABASE_ANON_KEY" });
        ASSERT_TRUE(program->started());
        panel = started_panel(x, *program);
        ASSERT_TRUE(panel) << "the panel never read ready\n" << program->output();
        ASSERT_TRUE(spin_until([&] { return activate(factory->window()); }, 45s));
    }

    // The program on a local Ollama server whose answer to the first task stays held back.
    void start_on_held_ollama()
    {
        ollama.emplace("/api/chat", std::vector<ScriptedResponse> { ollama_recorded_reply(
                                        guided_task_answer("task_answer.json"), { 40, 0ms, 0 }) });
        ASSERT_NO_FATAL_FAILURE(
            start("API_PROVIDER=ollama\nOLLAMA_BASE_URL=" + ollama->base_url() + "\nOLLAMA_MODEL=llava\n"));
    }

    // Types the task; the model has its request once this returns.
    void send_task(std::function<bool()> const& request_arrived)
    {
        ASSERT_TRUE(type_task(*panel, program->pid(), TASK));
        ASSERT_TRUE(spin_until(request_arrived, 60s)) << "the model never got the request\n"
                                                      << program->output();
        ASSERT_TRUE(panel_shows("⏹ Cancel (", 10s)) << "the panel does not show the request at work";
    }

    bool panel_shows(std::string const& text, std::chrono::milliseconds limit)
    {
        return spin_until([&] { return shows_text_starting(accessible_tree(program->pid()), text); }, limit);
    }

    // Presses the first push button whose name begins with `prefix`.
    bool press_button_starting(std::string const& prefix)
    {
        for (auto const& node : accessible_tree(program->pid()))
            if (node.value("role", "") == "push button" && node.value("name", "").starts_with(prefix))
                return press_button(*program, node.value("name", ""));
        return false;
    }

    static inline std::optional<WidgetFactory> factory;
    static inline int runs = 0;
    desktop_probe::Connection x;
    std::filesystem::path folder;
    std::unique_ptr<PrivateKeyring> keyring;
    std::optional<FakeProvider> ollama;
    std::optional<RunningProgram> program;
    std::optional<Window> panel;
};

TEST_F(ModelAtWorkDesktop, SettingsOkClosesTheDialogWhileTheModelAnswers)
{
    ASSERT_NO_FATAL_FAILURE(start_on_held_ollama());
    ASSERT_NO_FATAL_FAILURE(send_task([&] { return !ollama->chat_requests().empty(); }));

    ASSERT_TRUE(press_button(*program, "Settings"));
    ASSERT_TRUE(spin_until(
        [&] { return node_where(accessible_tree(program->pid()), "dialog", "Settings").has_value(); }, 20s))
        << "the Settings dialog did not open";
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "OK"); }, 10s));
    ASSERT_TRUE(spin_until([&] { return !node_where(accessible_tree(program->pid()), "dialog", "Settings"); },
                           WHILE_HELD))
        << "the dialog stayed open while the model's answer was held back";
    EXPECT_TRUE(read_file(folder / "data" / ".env").contains("\nOLLAMA_MODEL=llava\n"));
    // The answer was still held: the request went on.
    EXPECT_TRUE(shows_text_starting(accessible_tree(program->pid()), "⏹ Cancel ("));
}

// The list comes while the answer is held back. Reopening a stored session cancels the request at
// work; the session comes once that request lets go of the sessions, and until then the panel says
// what it waits for.
TEST_F(ModelAtWorkDesktop, TheRecentTasksComeAndAStoredSessionReopensWhileTheModelAnswers)
{
    korivane::Session stored;
    stored.id = numbered_id(7);
    stored.task_description = STORED_TASK;
    stored.started_at = "2026-01-15T10:00:00Z";
    stored.last_active_at = "2026-01-15T10:22:33Z";
    korivane::Turn asked;
    asked.role = "user";
    asked.content = STORED_TASK;
    asked.timestamp = "2026-01-15T10:00:00Z";
    stored.conversation.push_back(asked);
    write_file(korivane::session_file_path(folder / "data" / "sessions", stored.id),
               korivane::serialize_session(stored, korivane::json::Layout::indented));
    ASSERT_NO_FATAL_FAILURE(start_on_held_ollama());
    ASSERT_NO_FATAL_FAILURE(send_task([&] { return !ollama->chat_requests().empty(); }));

    ASSERT_TRUE(press_button(*program, "Recent tasks — reopen one to carry on"));
    ASSERT_TRUE(spin_until([&] { return press_button_starting(STORED_TASK); }, WHILE_HELD))
        << "the recent tasks did not come while the model's answer was held back";
    ASSERT_TRUE(spin_until(
        [&] {
            auto const nodes = accessible_tree(program->pid());
            return shows_text_starting(nodes,
                                       "Reopening that session as soon as the request you cancelled") ||
                   shows_text_starting(nodes, "Reopened.");
        },
        WHILE_HELD))
        << "the panel neither reopened the session nor said what it waits for";

    ollama->release();
    EXPECT_TRUE(panel_shows("Reopened.", 60s)) << "the session was never reopened";
    EXPECT_TRUE(panel_shows(STORED_TASK, 10s));
}

// The hosted provider: the relay's answer is held back. The account, an e-mail account, signs out
// at once; the anonymous sign-in that replaces it is in force.
TEST_F(ModelAtWorkDesktop, SigningOutAnswersWhileTheRelayAnswers)
{
    auto const backend_state = std::make_shared<HostedBackend>();
    FakeHttpServer backend({}, FakeHttpServer::Options { .route = hosted_backend_route(backend_state) });
    keyring = std::make_unique<PrivateKeyring>(folder / "keyring");
    ASSERT_TRUE(keyring->started());
    ASSERT_TRUE(spin_until([] { return secret_service_on_bus(); }, 10s));
    auto const url = backend.url("/");
    ASSERT_NO_FATAL_FAILURE(start("API_PROVIDER=managed\nSUPABASE_URL=" + url.substr(0, url.size() - 1) +
                                  "\nSUPABASE_ANON_KEY=test-publishable-key\n"));
    ASSERT_TRUE(spin_until(
        [&] {
            return node_where(accessible_tree(program->pid()), "push button", "View billing").has_value();
        },
        30s))
        << "no balance chip";
    ASSERT_NO_FATAL_FAILURE(send_task([&] {
        std::lock_guard lock(backend_state->mutex);
        return backend_state->relay_asked;
    }));

    ASSERT_TRUE(press_button(*program, "View billing"));
    ASSERT_TRUE(panel_shows("Signed in as", 20s)) << "the account view did not show the account";
    ASSERT_TRUE(spin_until([&] { return press_button(*program, "Sign out"); }, 10s));
    ASSERT_TRUE(spin_until(
        [&] {
            auto const nodes = accessible_tree(program->pid());
            return node_where(nodes, "push button", "Sign in").has_value() &&
                   !shows_text_starting(nodes, "Signed in as");
        },
        WHILE_HELD))
        << "the sign-out did not answer while the relay's answer was held back";
    std::lock_guard lock(backend_state->mutex);
    EXPECT_EQ(backend_state->sign_ups, 2);
}

} // namespace
