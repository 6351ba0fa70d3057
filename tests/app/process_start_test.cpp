/*
 * Checks how the program settles its start-up values: the step feed file, its folders and its
 * start time. The folder functions work from the paths they are given, so plain fakes are enough.
 * The feed and the start time are fixed at first use and shared by later calls in the process, so
 * the order of calls matters in the last test.
 */
#include <gtest/gtest.h>

#include "app/process_start.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_paths.h"

namespace korivane {
namespace {

using std::filesystem::path;

TEST(ProcessStart, StepFeedIsKeptWhenNotEmpty)
{
    EXPECT_EQ(process_start::step_feed_file_from(std::nullopt), std::nullopt);
    EXPECT_EQ(process_start::step_feed_file_from(""), std::nullopt);
    EXPECT_EQ(process_start::step_feed_file_from("feed.jsonl"), path("feed.jsonl"));
}

TEST(ProcessStart, FoldersFollowTheDataFolder)
{
    FakePaths paths;
    paths.isolated = path("/iso");
    paths.data = path("/iso");
    paths.resources = path("/opt/korivane/share/korivane");
    auto folders = process_start::app_folders(paths);
    EXPECT_EQ(folders.data, path("/iso"));
    EXPECT_EQ(folders.log, path("/iso/logs"));
    EXPECT_EQ(folders.resource, paths.resources);
    EXPECT_EQ(process_start::webview_data_dir(paths), path("/iso/EBWebView"));

    FakePaths plain;
    // Without an isolated folder the web view's folder still sits directly under data, and an
    // unset resource folder stays absent.
    plain.data = path("/home/u/.local/share/com.korivane.app");
    EXPECT_EQ(process_start::webview_data_dir(plain),
              path("/home/u/.local/share/com.korivane.app/EBWebView"));
    EXPECT_EQ(process_start::app_folders(plain).resource, std::nullopt);
}

TEST(ProcessStart, ValuesAreTakenOnceAndLaterChangesHaveNoEffect)
{
    // The empty value must be read before the change below, since that first read is what later
    // calls repeat.
    FakeEnv env { { "KORIVANE_STEP_FEED", "" } };
    auto const first_start = process_start::start_time_ms();
    auto const first_feed = process_start::step_feed_file(env);
    ASSERT_TRUE(env.set("KORIVANE_STEP_FEED", "/tmp/feed.jsonl"));
    EXPECT_EQ(process_start::step_feed_file(env), first_feed);
    EXPECT_EQ(process_start::step_feed_file(env), std::nullopt);
    EXPECT_EQ(process_start::start_time_ms(), first_start);
    EXPECT_GT(first_start, 1'600'000'000'000u);
}

} // namespace
} // namespace korivane
