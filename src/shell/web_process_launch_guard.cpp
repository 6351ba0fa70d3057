#include "shell/web_process_launch_guard.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <string>

#include "shell/main_thread.h"

namespace korivane {
namespace {

// g_log is one function for the whole process, so the survivor it hands to is one for the process.
std::atomic<LaunchFailureSurvivor*> g_survivor { nullptr };

} // namespace

void set_launch_failure_survivor(LaunchFailureSurvivor* survivor)
{
    g_survivor.store(survivor);
}

LaunchFailureSurvivor* launch_failure_survivor()
{
    return g_survivor.load();
}

bool is_failed_launch_message(GLogLevelFlags level, char const* format)
{
    if ((level & G_LOG_LEVEL_ERROR) == 0 || format == nullptr)
        return false;
    // The texts of WebKit's launcher (ProcessLauncherGLib, ConnectionUnix) for a process that ended
    // before its id arrived: a short read, a failed read, no id in the message, or a hang-up alone.
    constexpr std::array<std::string_view, 2> PREFIXES { "readPIDFromPeer:",
                                                         "Failed to read pid from child process" };
    std::string_view const text(format);
    for (auto const prefix : PREFIXES)
        if (text.starts_with(prefix))
            return true;
    return false;
}

} // namespace korivane

extern "C" void g_log(gchar const* log_domain, GLogLevelFlags log_level, gchar const* format, ...)
{
    va_list args;
    va_start(args, format);
    if (korivane::is_failed_launch_message(log_level, format) && korivane::main_thread::is_current()) {
        if (auto* survivor = korivane::launch_failure_survivor()) {
            gchar* text = g_strdup_vprintf(format, args);
            va_end(args);
            std::string const message(text ? text : format);
            g_free(text);
            survivor->survive_failed_launch(message);
        }
    }
    g_logv(log_domain, log_level, format, args);
    va_end(args);
}
