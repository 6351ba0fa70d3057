#pragma once

namespace korivane::test {

// Makes a crash of this test program (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) print the signal and
// a backtrace of the crashing thread to stderr, with the file and line of each frame where the
// debug information has them, and then end the process by the same signal as it would have ended
// anyway. A test that crashes under ctest is thereby diagnosed from its log alone, without a core
// file. Call once, at the start of main, before any other thread runs.
void install_crash_report();

} // namespace korivane::test
