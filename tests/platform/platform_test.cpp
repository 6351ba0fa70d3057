/*
 * Checks that the ports of a platform work together, both for the fake one and for the real Linux
 * one.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

using namespace korivane;

TEST(Platform, FakePortsAreReachableThroughThePlatform)
{
    FakePlatform fake;
    // Values are set through the fake and read through the base type, which proves that both reach
    // the same objects.
    Platform& platform = fake;
    ASSERT_TRUE(fake.fake_env().set("KORIVANE_DEV", "1"));
    EXPECT_EQ(platform.env->get("KORIVANE_DEV"), "1");
    fake.fake_paths().data = "/tmp/data";
    EXPECT_EQ(platform.paths->log_dir(), "/tmp/data/logs");
}

TEST(Platform, LinuxPlatformHasEveryPort)
{
    Platform platform = make_linux_platform();
    // Fatal, because the ports are dereferenced after the move.
    ASSERT_TRUE(platform.env && platform.paths && platform.trash);
    Platform moved = std::move(platform);
    // Paths reads the environment of its own Platform, which survives the move.
    EXPECT_EQ(moved.paths->isolated_data_dir(), isolated_data_dir_from(*moved.env));
}
