#include "app/process_start.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace korivane {
namespace {

using std::filesystem::path;

TEST(ProcessStart, IsolatedDataFolderIsKeptOnlyWhenAbsolute)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<path> expected;
    };
    std::vector<Case> const cases {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { "data", std::nullopt },
        { "./data", std::nullopt },
        { "/tmp/korivane-data", path("/tmp/korivane-data") },
    };
    for (auto const& c : cases)
        EXPECT_EQ(process_start::isolated_data_dir_from(c.value), c.expected) << c.value.value_or("<unset>");
}

TEST(ProcessStart, StepFeedIsKeptWhenNotEmpty)
{
    EXPECT_EQ(process_start::step_feed_file_from(std::nullopt), std::nullopt);
    EXPECT_EQ(process_start::step_feed_file_from(""), std::nullopt);
    EXPECT_EQ(process_start::step_feed_file_from("feed.jsonl"), path("feed.jsonl"));
}

TEST(ProcessStart, FoldersFollowTheIsolatedDataFolder)
{
    path const local("/home/u/.local/share");
    path const roaming("/home/u/.config");
    path const state("/home/u/.local/state");
    path const exe("/opt/korivane");

    auto isolated = process_start::app_folders_from(path("/iso"), local, roaming, state, exe);
    EXPECT_EQ(isolated.log, path("/iso/logs"));
    EXPECT_EQ(process_start::webview_data_dir(path("/iso"), isolated), path("/iso/EBWebView"));
    EXPECT_EQ(process_start::data_dir(path("/iso"), isolated), path("/iso"));

    auto plain = process_start::app_folders_from(std::nullopt, local, roaming, state, exe);
    EXPECT_EQ(plain.local_data, path("/home/u/.local/share/com.korivane.app"));
    EXPECT_EQ(plain.roaming_data, path("/home/u/.config/com.korivane.app"));
    EXPECT_EQ(plain.resource, exe);
    EXPECT_EQ(plain.log, path("/home/u/.local/state/com.korivane.app/logs"));
    EXPECT_EQ(process_start::webview_data_dir(std::nullopt, plain), path("/home/u/.local/share/com.korivane.app/EBWebView"));
    EXPECT_EQ(process_start::data_dir(std::nullopt, plain), path("/home/u/.local/share/com.korivane.app"));

    auto homeless = process_start::app_folders_from(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(process_start::data_dir(std::nullopt, homeless), path("."));
    EXPECT_EQ(process_start::webview_data_dir(std::nullopt, homeless), std::nullopt);
}

TEST(ProcessStart, ValuesAreReadOnceAndLaterChangesHaveNoEffect)
{
    ::setenv("KORIVANE_DATA_DIR", "/tmp/korivane-first", 1);
    ::setenv("KORIVANE_STEP_FEED", "", 1);
    auto const first_start = process_start::start_time_ms();
    auto const first_dir = process_start::isolated_data_dir();
    auto const first_feed = process_start::step_feed_file();
    ::setenv("KORIVANE_DATA_DIR", "/tmp/korivane-second", 1);
    ::setenv("KORIVANE_STEP_FEED", "/tmp/feed.jsonl", 1);
    EXPECT_EQ(process_start::isolated_data_dir(), first_dir);
    EXPECT_EQ(process_start::step_feed_file(), first_feed);
    EXPECT_EQ(process_start::step_feed_file(), std::nullopt);
    EXPECT_EQ(process_start::start_time_ms(), first_start);
    EXPECT_GT(first_start, 1'600'000'000'000u);
    ::unsetenv("KORIVANE_DATA_DIR");
    ::unsetenv("KORIVANE_STEP_FEED");
}

} // namespace
} // namespace korivane
