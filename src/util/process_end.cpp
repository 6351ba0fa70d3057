#include "util/process_end.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace korivane {

namespace {

// LeakSanitizer's exit code when it finds leaks at exit.
constexpr int LEAKS_FOUND_EXIT_CODE = 23;

} // namespace

void end_process_now(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0)
        code = LEAKS_FOUND_EXIT_CODE;
#endif
    std::_Exit(code);
}

} // namespace korivane
