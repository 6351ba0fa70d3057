// The main of every test program: GoogleTest's, with a crash report that prints the crashing
// thread's backtrace in the test's log.

#include <gtest/gtest.h>

#include "support/crash_report.h"

int main(int argc, char** argv)
{
    korivane::test::install_crash_report();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
