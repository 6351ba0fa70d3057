#include "support/crash_report.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#if KORIVANE_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

// Under AddressSanitizer or ThreadSanitizer the runtime reports crashes itself, with more than this
// handler knows, so the handler is not built at all there (its unused parts would fail -Werror).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORIVANE_SANITIZER_REPORTS_CRASHES 1
#else
#define KORIVANE_SANITIZER_REPORTS_CRASHES 0
#endif

namespace korivane::test {
#if !KORIVANE_SANITIZER_REPORTS_CRASHES
namespace {

constexpr int CRASH_SIGNALS[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
constexpr int MAX_FRAMES = 128;
// Reading the debug information and demangling allocate; a crash inside the allocator could leave its
// lock taken and the report hanging. Past this many seconds the alarm's default action ends the
// process, with what was printed so far.
constexpr unsigned REPORT_SECONDS = 60;

// The state below is the signal handler's: set up once at start, before other threads run, and only
// read afterwards, except for the flag that lets one thread report.
std::atomic<bool> g_reporting { false };
// A stack of its own for the handler, so that a stack overflow is reported too (main thread only).
alignas(16) char g_handler_stack[256 * 1024];
#if KORIVANE_HAVE_LIBBACKTRACE
backtrace_state* g_backtrace = nullptr;
#endif

void say(char const* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t const written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

[[gnu::format(printf, 1, 2)]] void say_formatted(char const* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    say(line);
}

#if KORIVANE_HAVE_LIBBACKTRACE
struct Walk {
    int frame = 0;
};

// Prints one frame; `function` is a mangled name or null.
void print_frame(Walk& walk, std::uintptr_t pc, char const* function, char const* file, int line)
{
    int status = -1;
    char* readable = function ? abi::__cxa_demangle(function, nullptr, nullptr, &status) : nullptr;
    char const* name = status == 0 && readable ? readable : (function ? function : "??");
    if (file)
        say_formatted("  #%-2d 0x%016jx %s at %s:%d\n", walk.frame, static_cast<std::uintmax_t>(pc), name,
                      file, line);
    else
        say_formatted("  #%-2d 0x%016jx %s\n", walk.frame, static_cast<std::uintmax_t>(pc), name);
    std::free(readable);
}

void on_backtrace_error(void*, char const* message, int error_number)
{
    say_formatted("  (backtrace: %s%s%s)\n", message, error_number > 0 ? ": " : "",
                  error_number > 0 ? strerrordesc_np(error_number) : "");
}

// A frame without debug information: named from the symbol tables, if at all.
void on_symbol(void* data, std::uintptr_t pc, char const* symbol, std::uintptr_t, std::uintptr_t)
{
    print_frame(*static_cast<Walk*>(data), pc, symbol, nullptr, 0);
}

int on_frame(void* data, std::uintptr_t pc, char const* file, int line, char const* function)
{
    auto& walk = *static_cast<Walk*>(data);
    if (file || function)
        print_frame(walk, pc, function, file, line);
    else
        backtrace_syminfo(g_backtrace, pc, on_symbol, on_backtrace_error, data);
    return ++walk.frame >= MAX_FRAMES ? 1 : 0;
}
#endif

void print_backtrace()
{
#if KORIVANE_HAVE_LIBBACKTRACE
    if (g_backtrace) {
        Walk walk;
        // Skips this function and the handler; the first frame is the one the signal interrupted.
        backtrace_full(g_backtrace, 2, on_frame, on_backtrace_error, &walk);
        return;
    }
#endif
    void* frames[MAX_FRAMES];
    int const count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void on_crash(int signal, siginfo_t* info, void*)
{
    // One report: a second thread that crashes meanwhile waits for the first to end the process.
    if (g_reporting.exchange(true)) {
        for (;;)
            ::pause();
    }
    ::alarm(REPORT_SECONDS);
    char const* description = sigdescr_np(signal);
    char const* abbreviation = sigabbrev_np(signal);
    say_formatted("\n*** %s crashed: SIG%s (%s)", program_invocation_short_name,
                  abbreviation ? abbreviation : "?", description ? description : "unknown signal");
    if (signal != SIGABRT)
        say_formatted(" at address %p", info->si_addr);
    say_formatted(" in thread %d; its backtrace, innermost first:\n", static_cast<int>(::gettid()));
    print_backtrace();
    say("*** end of backtrace\n");
    // Ends the process as the signal would have without this handler (a core file where enabled).
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace
#endif

void install_crash_report()
{
#if !KORIVANE_SANITIZER_REPORTS_CRASHES
#if KORIVANE_HAVE_LIBBACKTRACE
    // Made now, while the program is sound: the handler only reads the debug information through it.
    g_backtrace = backtrace_create_state(nullptr, 1, on_backtrace_error, nullptr);
#endif
    // The first call loads the unwinder, which must not happen inside the handler.
    void* warm_up[1];
    ::backtrace(warm_up, 1);

    stack_t handler_stack {};
    handler_stack.ss_sp = g_handler_stack;
    handler_stack.ss_size = sizeof g_handler_stack;
    ::sigaltstack(&handler_stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : CRASH_SIGNALS)
        ::sigaction(signal, &action, nullptr);
#endif
}

} // namespace korivane::test
