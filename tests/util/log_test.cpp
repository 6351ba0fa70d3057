#include <gtest/gtest.h>

#include "util/log.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::test" };

TEST(Log, CaptureRecordsLevelTargetAndExactText)
{
    log::CaptureScope capture;
    LOG.warn("[config] value {} ignored", 42);
    LOG.debug("[config] detail");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::test");
    EXPECT_EQ(lines[0].text, "[config] value 42 ignored");
    EXPECT_TRUE(capture.contains(log::Level::debug, "[config] detail"));
}

TEST(Log, TargetLevelFiltersLowerLines)
{
    log::CaptureScope capture;
    log::set_target_level("korivane_backend_lib::quiet", log::Level::warn);
    constexpr log::Target quiet { "korivane_backend_lib::quiet" };
    quiet.info("dropped");
    quiet.error("kept");
    EXPECT_EQ(capture.texts(), std::vector<std::string> { "kept" });
}

} // namespace
} // namespace korivane
