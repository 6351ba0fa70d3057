/*
 * Checks the three outcomes of read_file_if_exists on real paths: content, absence and failure.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file_io.h"

namespace korivane {
namespace {

TEST(ReadFileIfExists, GivesTheBytesNothingForAMissingFileAndAnErrorOtherwise)
{
    test::TempDir dir;
    std::ofstream(dir / "data.bin", std::ios::binary) << std::string("a\0\xff\r\n", 5);
    std::filesystem::create_directory(dir / "folder");

    auto const data = read_file_if_exists(dir / "data.bin");
    ASSERT_TRUE(data.has_value());
    // Five bytes with a NUL, a non-UTF-8 byte and CR LF show that nothing is cut or translated.
    EXPECT_EQ(*data, std::optional<std::string>(std::string("a\0\xff\r\n", 5)));
    auto const missing = read_file_if_exists(dir / "missing");
    ASSERT_TRUE(missing.has_value());
    // The outer result holds errors, the inner optional absence.
    EXPECT_EQ(*missing, std::nullopt);
    auto const folder = read_file_if_exists(dir / "folder");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "Is a directory");
    // A path leading through a regular file counts as an error, not as a missing file.
    auto const below_a_file = read_file_if_exists(dir / "data.bin" / "x");
    ASSERT_FALSE(below_a_file.has_value());
    EXPECT_EQ(below_a_file.error().message(), "Not a directory");
}

} // namespace
} // namespace korivane
