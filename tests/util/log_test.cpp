/*
 * Checks the logging front end: what a capture records, how levels filter lines, and what holds
 * when threads log or the process exits. Lines go through a log::Target, and a log::CaptureScope
 * collects what is logged while it lives. Levels are shared by the whole process, so the tests set
 * or restore them with care for those that run later.
 */
#include <algorithm>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/log.h"
#include "util/log_capture.h"
#include "util/log_sinks.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::test" };

TEST(Log, CaptureRecordsLevelTargetAndExactText)
{
    log::CaptureScope capture;
    LOG.warn("[config] value {} ignored", 42);
    LOG.debug("[config] detail");
    auto lines = capture.lines();
    // Must stop the test on a mismatch, since the lines below index both entries.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::test");
    EXPECT_EQ(lines[0].text, "[config] value 42 ignored");
    EXPECT_TRUE(capture.contains(log::Level::debug, "[config] detail"));
}

TEST(Log, TargetLevelFiltersLowerLines)
{
    log::CaptureScope capture;
    // Set on a target name of its own, so lines sent through LOG are not filtered by it.
    log::set_target_level("korivane_backend_lib::quiet", log::Level::warn);
    constexpr log::Target quiet { "korivane_backend_lib::quiet" };
    quiet.info("dropped");
    quiet.error("kept");
    EXPECT_EQ(capture.texts(), std::vector<std::string> { "kept" });
}

TEST(Log, SinksComeAndGoWhileOtherThreadsLog)
{
    log::CaptureScope whole_run;
    constexpr int WRITERS = 3;
    constexpr int LINES = 500;
    // Counts the three writers plus this thread, so logging and the changing of sinks start
    // together.
    std::latch start(WRITERS + 1);
    {
        // The inner block makes the jthreads join before the captured texts are read and counted.
        std::vector<std::jthread> writers;
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&, w] {
                start.arrive_and_wait();
                for (int i = 0; i < LINES; ++i)
                    LOG.info("[churn] writer {} line {}", w, i);
            });
        start.arrive_and_wait();
        for (int round = 0; round < 200; ++round) {
            log::CaptureScope passing;
        }
    }
    auto const texts = whole_run.texts();
    auto const written =
        std::ranges::count_if(texts, [](std::string const& text) { return text.starts_with("[churn]"); });
    // The capture around the whole run must hold 3 * 500 = 1500 lines, none lost or doubled.
    EXPECT_EQ(written, WRITERS * LINES);
}

TEST(Log, CaptureScopeRestoresTheLevelItFound)
{
    log::set_default_level(log::Level::warn);
    {
        log::CaptureScope outer;
        {
            log::CaptureScope inner;
        }
        // The inner scope found debug, set by the outer one, and must put that back rather than
        // warn.
        EXPECT_EQ(log::default_level(), log::Level::debug);
        LOG.debug("[nested] still captured");
        EXPECT_TRUE(outer.contains(log::Level::debug, "[nested] still captured"));
    }
    EXPECT_EQ(log::default_level(), log::Level::warn);
    // Leaves the shared level at info for the tests that follow.
    log::set_default_level(log::Level::info);
}

TEST(Log, LinesLoggedWhileTheProcessExitsStillArrive)
{
    // This style runs the test binary anew for the child, so logging set up by earlier tests does
    // not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the first line is logged, so it runs after the destructors of
            // everything logging set up: like a pool thread still at work during exit.
            std::atexit([] { LOG.error("[exit] logged after main"); });
            log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
            LOG.info("[exit] logging is set up");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "logged after main");
}

} // namespace
} // namespace korivane
