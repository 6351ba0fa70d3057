#include "shell/start_program.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtk/gtk.h>
#include <pthread.h>

#include "app/process_start.h"
#include "app/program_commands.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "app/window_startup.h"
#include "platform/linux/linux_overlay_control.h"
#include "platform/linux/linux_platform.h"
#include "shell/desktop_tracking.h"
#include "shell/gtk_pickers.h"
#include "shell/shell.h"
#include "shell/shell_plugins.h"
#include "util/log.h"
#include "util/process_end.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

// Builds the configuration on a thread of its own with an 8 MiB stack (the tables it builds are
// large) and waits for it at once.
std::optional<Result<AppConfig>> build_configuration_on_large_stack()
{
    struct Job {
        std::optional<Result<AppConfig>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONFIGURATION_STACK_BYTES);
    pthread_t thread;
    int const created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = build_generated_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return std::nullopt;
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

bool switch_on(std::optional<std::string> const& value)
{
    return value && (*value == "1" || *value == "true");
}

// Page loads that a test of the real program asks to be spoilt; a value that does not parse asks for
// none and says why.
FailingPageLoads failing_page_loads(Env const& env, char const* variable)
{
    auto const value = env.get(variable);
    if (!value)
        return {};
    auto parsed = parse_failing_page_loads(*value);
    if (!parsed) {
        LOG.warn("[startup] {} ignored: {}", variable, parsed.error());
        return {};
    }
    return std::move(*parsed);
}

// The capture side needs the overlay's X window to take its drawing off the screen for a grab.
std::function<void(WindowId)> overlay_window_sink(Platform& platform)
{
    auto* control = dynamic_cast<LinuxOverlayControl*>(platform.overlay_control.get());
    if (!control)
        return {};
    return [control](WindowId window) { control->set_window(window); };
}


} // namespace

void start_program(std::vector<std::string> const& startup_warnings)
{
    process_start::start_time_ms();
    // The ports live as long as the process: every later part of the program uses them.
    Platform platform = make_linux_platform();
    platform.pickers = make_gtk_pickers();
    auto const& paths = *platform.paths;
    paths.isolated_data_dir();
    auto const folders = process_start::app_folders(paths);

    ShellParts parts;
    parts.plugins.push_back(make_log_files_plugin(folders.log));
    parts.plugins.push_back(make_url_opener_plugin());
    parts.plugins.push_back(make_global_shortcuts_plugin());
    parts.plugins.push_back(make_updater_plugin());

    auto readiness = std::make_shared<OverlayReadiness>();
    parts.setup = [readiness, &platform](AppHandle& app) {
        // The shell hands its own handle to its setup callback.
        auto& shell = dynamic_cast<Shell&>(app);
        setup_app(app, SetupContext { readiness, platform, start_desktop_tracking(shell, platform) });
    };
    parts.window_event = on_window_event;
    parts.dispatcher = make_program_commands(platform, readiness);
    parts.webview_data_dir = process_start::webview_data_dir(paths);
    parts.folders = folders;
    parts.developer_tools = switch_on(platform.env->get("KORIVANE_DEV"));
    parts.overlay_window = overlay_window_sink(platform);
    parts.page_lost = [&platform](AppHandle& app, std::string_view label) {
        report_page_lost(app, platform, label);
    };
    parts.failing_page_loads = failing_page_loads(*platform.env, FAILING_PAGE_LOADS_VARIABLE);
    parts.stalled_page_loads = failing_page_loads(*platform.env, STALLED_PAGE_LOADS_VARIABLE);

    auto configuration = build_configuration_on_large_stack();
    if (!configuration) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        end_process_now(CONFIGURATION_FAILED_EXIT_CODE);
    }
    if (!*configuration) {
        std::fprintf(stderr, "error while building the generated application configuration: %s\n",
                     configuration->error().render().c_str());
        end_process_now(CONFIGURATION_FAILED_EXIT_CODE);
    }
    LOG.info("[startup] Korivane {} starting (logs in {})", configuration->value().version,
             folders.log.string());
    for (auto const& warning : startup_warnings)
        LOG.warn("{}", warning);

    // The overlay, the shortcuts and the window stacking speak X11 (directly or through XWayland).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("error while running the application: cannot open the X display\n", stderr);
        end_process_now(1);
    }
    auto shell = Shell::create(std::move(configuration->value()), std::move(parts));
    if (!shell) {
        std::fprintf(stderr, "error while running the application: %s\n", shell.error().render().c_str());
        end_process_now(1);
    }
    // Worker threads hold the application handle and the platform ports until the very end, so the
    // process ends without tearing those down: that could crash a thread still sending an event while
    // the panel closes.
    end_process_now((*shell)->run());
}

} // namespace korivane
