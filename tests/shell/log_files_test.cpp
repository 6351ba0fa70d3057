/*
 * Drives a real spdlog logger into a size-limited file sink inside temporary folders and then
 * judges the sink by the files it left: their names, sizes and last line. The rotation stamp comes
 * from a callback, so the expected file names are fixed rather than taken from the clock. The
 * logger is flushed before the files are read, since unflushed lines may not be on disk yet.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "shell/log_files.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

std::vector<std::filesystem::path> files_in(std::filesystem::path const& folder)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // Directory iteration has no set order, so sorting is what lets names be compared as a list;
    // '.' sorts before '_', which puts korivane.log first.
    std::ranges::sort(files);
    return files;
}

TEST(LogFiles, RotateAt2000000BytesAndKeepEveryGeneration)
{
    test::TempDir temp;
    int rotation = 0;
    auto sink = std::make_shared<KeepAllRotatingFileSink>(temp.path(), "korivane", LOG_FILE_MAX_BYTES, [&] {
        return fmt::format("2025-01-0{}_00-00-00", ++rotation);
    });
    spdlog::logger logger("korivane_backend_lib", sink);
    std::string const text(990, 'x');
    // About 5 MB of lines: two rotations.
    for (int i = 0; i < 5000; ++i)
        logger.info("{} {}", i, text);
    logger.flush();

    auto files = files_in(temp.path());
    std::vector<std::string> names;
    std::uintmax_t total = 0;
    for (auto const& file : files) {
        names.push_back(file.filename().string());
        EXPECT_LE(std::filesystem::file_size(file), LOG_FILE_MAX_BYTES) << file;
        total += std::filesystem::file_size(file);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "korivane.log", "korivane_2025-01-01_00-00-00.log",
                                                 "korivane_2025-01-02_00-00-00.log" }))
        << fmt::format("{}", fmt::join(names, ", "));
    EXPECT_GT(total, 5000u * 990u);

    std::ifstream newest(temp.path() / "korivane.log");
    std::string last, line;
    while (std::getline(newest, line))
        last = line;
    EXPECT_NE(last.find("[korivane_backend_lib][info] 4999 "), std::string::npos) << last.substr(0, 80);
}

TEST(LogFiles, AddsANumberWhenARotationStampIsTaken)
{
    test::TempDir temp;
    // Three lines of 100 characters pass 300 bytes, so twelve lines rotate several times, and each
    // rotation asks for the same stamp.
    auto sink = std::make_shared<KeepAllRotatingFileSink>(temp.path(), "korivane", 300,
                                                          [] { return std::string("same"); });
    spdlog::logger logger("t", sink);
    for (int i = 0; i < 12; ++i)
        logger.info("{}", std::string(100, 'y'));
    logger.flush();
    auto files = files_in(temp.path());
    EXPECT_GE(files.size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "korivane_same.log"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "korivane_same_1.log"));
}

TEST(LogFiles, AnUnwritableFolderCostsOnlyTheLines)
{
    // /proc accepts no new folders, even from root. The check is simply that neither logging nor
    // flushing throws or crashes.
    auto sink =
        std::make_shared<KeepAllRotatingFileSink>("/proc/korivane-cannot-write-here", "korivane", 1000);
    spdlog::logger logger("t", sink);
    logger.info("lost, not fatal");
    logger.flush();
    SUCCEED();
}

} // namespace
} // namespace korivane
