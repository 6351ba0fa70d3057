#pragma once

// The window shell of the real program run inside a test process, for desktop tests that drive the
// command table through the shell's own pages.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "app/window_startup.h"
#include "desktop/desktop_probe.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "shell/app_config.h"
#include "shell/desktop_tracking.h"
#include "shell/shell.h"
#include "util/result.h"

namespace korivane::test {

// The Linux platform on its own data folder, as KORIVANE_DATA_DIR gives it to the program. The
// folder goes into the platform's environment table and never into the process environment: by the
// time a fixture runs, GTK and GDBus have started threads that read the environment (GDBus's worker
// translates the error texts of every connection it closes, which reads LANGUAGE), and setenv may
// move the environment array under them, which crashes the test.
inline Platform linux_platform_on_data_folder(std::filesystem::path const& data)
{
    Platform platform = make_linux_platform();
    if (auto const set = platform.env->set("KORIVANE_DATA_DIR", data.string()); !set)
        throw std::runtime_error(set.error().render());
    return platform;
}

// The program's command table over `platform`, its web data and logs kept in `data`.
inline ShellParts program_shell_parts(Platform& platform, std::shared_ptr<OverlayReadiness> readiness,
                                      std::filesystem::path const& data)
{
    ShellParts parts;
    parts.dispatcher = make_program_commands(platform, std::move(readiness));
    parts.webview_data_dir = data / "EBWebView";
    parts.folders.data = data;
    parts.folders.log = data / "logs";
    return parts;
}

// A shell on the built pages and these parts.
inline Result<std::unique_ptr<Shell>> start_shell(ShellParts parts)
{
    auto config = TRY(build_generated_context());
    return Shell::create(std::move(config), std::move(parts));
}

// The program's commands, counting the invocations not answered yet. Their tasks run on the process's
// task pool and hold the shell as their AppHandle, so a test must not destroy its shell while one is
// open: see end_shell.
class CountedCommands final : public CommandDispatcher {
public:
    explicit CountedCommands(std::shared_ptr<CommandDispatcher> commands) : m_commands(std::move(commands)) {}

    bool handles(std::string_view command) const override { return m_commands->handles(command); }

    void dispatch(Invocation invocation, Responder responder, AppHandle& app) override
    {
        m_open->fetch_add(1);
        auto page = std::make_shared<Responder>(std::move(responder));
        Responder counted([page, open = m_open](CommandAnswer answer) {
            if (answer.ok) {
                page->resolve(JsonReply::raw(std::move(answer.json)));
            } else {
                // A rejection carries its text as a JSON string; the page's responder encodes it again.
                auto const text = nlohmann::json::parse(answer.json, nullptr, false);
                page->reject(text.is_string() ? text.get<std::string>() : answer.json);
            }
            open->fetch_sub(1);
        });
        m_commands->dispatch(std::move(invocation), std::move(counted), app);
    }

    std::size_t open() const { return m_open->load(); }

private:
    std::shared_ptr<CommandDispatcher> m_commands;
    std::shared_ptr<std::atomic<std::size_t>> m_open = std::make_shared<std::atomic<std::size_t>>(0);
};

// Puts the counting in front of the parts' commands.
inline std::shared_ptr<CountedCommands> count_open_commands(ShellParts& parts)
{
    auto counted = std::make_shared<CountedCommands>(std::move(parts.dispatcher));
    parts.dispatcher = counted;
    return counted;
}

// Ends a shell once every command its pages invoked has answered. A task of the program's commands
// uses the shell (its AppHandle) until it answers, and a loaded machine can hold a queued task back
// for seconds: a shell destroyed before then crashes the test. The main loop turns meanwhile, for the
// tasks that wait on it. (The program itself never destroys its shell: it ends the process from its
// main loop.)
inline void end_shell(std::unique_ptr<Shell>& shell, CountedCommands const* commands)
{
    using namespace std::chrono_literals;
    if (shell && commands) {
        EXPECT_TRUE(desktop_probe::spin_until([&] { return commands->open() == 0; }, 60s))
            << commands->open() << " commands still unanswered at the end of the test";
    }
    shell.reset();
}

// A fixture that runs the program's shell inside the test process, as the program starts it: the
// Linux platform, the command table counted for end_shell, and the start-up that registers the
// program's state.
class ProgramShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
            << "these tests need an X display (scripts/with-desktop)";
    }

    void TearDown() override { end_shell(m_shell, m_commands.get()); }

    // Opens the shell on `platform` with its web data and logs in `data`, and waits until the panel
    // page has loaded. `add_parts` adds what the fixture needs beyond the commands (plug-ins).
    // Fails the test (fatally, for ASSERT_NO_FATAL_FAILURE) when the shell does not start.
    void open_shell(Platform platform, std::filesystem::path const& data,
                    std::function<void(ShellParts&)> const& add_parts = {})
    {
        using namespace std::chrono_literals;
        m_platform = std::move(platform);
        m_readiness = std::make_shared<OverlayReadiness>();
        auto parts = program_shell_parts(m_platform, m_readiness, data);
        m_commands = count_open_commands(parts);
        if (add_parts)
            add_parts(parts);
        auto shell = start_shell(std::move(parts));
        ASSERT_TRUE(shell) << shell.error().render();
        m_shell = std::move(*shell);
        ASSERT_TRUE(desktop_probe::spin_until([&] { return m_shell->is_page_loaded("panel"); }, 30s));
    }

    // The program's start-up: registers its state and starts following the desktop.
    void start_program()
    {
        setup_app(*m_shell,
                  SetupContext { m_readiness, m_platform, start_desktop_tracking(*m_shell, m_platform) });
    }

    // Runs a script body in a page; answers its JSON value, or {"script_error": …} when it failed.
    nlohmann::json run(char const* page, std::string const& body)
    {
        using namespace std::chrono_literals;
        auto const outcome = desktop_probe::run_page_script(m_shell->web_view(page), body, 60s);
        EXPECT_TRUE(outcome.finished) << body;
        if (outcome.error)
            return nlohmann::json { { "script_error", *outcome.error } };
        return nlohmann::json::parse(outcome.json.value_or("null"));
    }

    // Calls a command from the panel page; answers {"value": …}, {"error": …} when the command
    // refused, or {"script_error": …} as run does.
    nlohmann::json invoke(std::string const& cmd, nlohmann::json const& args = nlohmann::json::object())
    {
        return run("panel", fmt::format("const ipc = window.__KORIVANE_IPC__;\n"
                                        "try {{ return {{ value: await ipc.invoke({}, {}) }}; }}\n"
                                        "catch (error) {{ return {{ error: String(error) }}; }}",
                                        nlohmann::json(cmd).dump(), args.dump()));
    }

    Platform m_platform;
    std::shared_ptr<OverlayReadiness> m_readiness;
    std::shared_ptr<CountedCommands> m_commands;
    std::unique_ptr<Shell> m_shell;
};

} // namespace korivane::test
