#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "util/process_end.h"

using namespace korivane;

namespace {

TEST(ProcessEnd, EndsAtOnceWithTheCodeGivenAndWhatWasWrittenOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handlers ran", stderr); });
            std::fputs("written before the end", stderr);
            end_process_now(7);
        },
        testing::ExitedWithCode(7), "^written before the end$");
}

#if defined(__SANITIZE_ADDRESS__)
// A block no pointer reaches any more: allocated on a thread that has ended, whose stack is gone.
void lose_a_block()
{
    std::thread([] {
        [[maybe_unused]] void* volatile block = std::malloc(64);
        block = nullptr;
    }).join();
}

// The program ends without its exit handlers, where LeakSanitizer would look: it looks first, and a
// run that leaked cannot end with 0.
TEST(ProcessEnd, ALeakTurnsAZeroCodeIntoLeakSanitizersOwnAndLeavesAnotherAsItIs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lose_a_block();
            end_process_now(0);
        },
        testing::ExitedWithCode(23), "LeakSanitizer: detected memory leaks");
    EXPECT_EXIT(
        {
            lose_a_block();
            end_process_now(5);
        },
        testing::ExitedWithCode(5), "LeakSanitizer: detected memory leaks");
}
#endif

} // namespace
