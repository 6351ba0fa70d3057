/*
 * Drives write_file_atomically against real temporary folders and judges it by what is left on
 * disk: content, permission bits and the names in the folder. Each test makes its own folder, so a
 * stray temp file shows up as an extra name. The cases go from a first write and its replacements,
 * through a temp file named by the caller, to failures before and at the final rename.
 */
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "util/atomic_file.h"

using namespace korivane;
namespace fs = std::filesystem;

namespace {

std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    // Copying the whole stream buffer keeps NUL bytes and line ends as they are. A file that
    // cannot be opened gives an empty string.
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

mode_t permission_bits(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a comparison with 0600
    // fails on those bits as well.
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order; without the sort, comparing with a literal list
    // would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFile, CreatesAndReplacesWithTheChosenModeLeavingNoTempFile)
{
    test::TempDir dir;
    auto const target = dir / "usage.json";
    ASSERT_TRUE(write_file_atomically(target, "first", 0600));
    EXPECT_EQ(read_text(target), "first");
    EXPECT_EQ(permission_bits(target), 0600u);

    // The length is given because a plain literal would end at its NUL: 6 + 1 + 8 = 15 bytes.
    ASSERT_TRUE(write_file_atomically(target, std::string("second\0with nul", 15), 0600));
    EXPECT_EQ(read_text(target), std::string("second\0with nul", 15));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "usage.json" });

    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(read_text(target), "");
}

TEST(AtomicFile, NamedTempFileIsCreatedFreshWithTheSecretMode)
{
    test::TempDir dir;
    auto const target = dir / ".env";
    auto const temp = dir / ".env.tmp";
    // A leftover temp file readable by everyone must not lend its permission bits to the secret.
    {
        std::ofstream(temp) << "stale";
    }
    // Set outright, since the mode of the file made above depends on the umask.
    fs::permissions(temp, fs::perms(0644));

    ASSERT_TRUE(write_file_atomically(target, "KEY=secret\n", 0600, temp));
    EXPECT_EQ(read_text(target), "KEY=secret\n");
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_FALSE(fs::exists(temp));
}

TEST(AtomicFile, FailuresNameThePathAndKeepTheOldFile)
{
    test::TempDir dir;
    auto const missing_folder_target = dir / "missing" / "file.json";
    auto const missing = write_file_atomically(missing_folder_target, "x");
    ASSERT_FALSE(missing);
    // The message names the target, and the system's reason is kept apart as the single cause.
    EXPECT_EQ(missing.error().message(), "could not write " + missing_folder_target.string());
    ASSERT_EQ(missing.error().causes().size(), 1u);
    EXPECT_TRUE(missing.error().causes()[0].ends_with(": No such file or directory"))
        << missing.error().render();

    // A folder in the way makes the final rename fail: a generated temp file is cleaned up, a
    // named one keeps what was written, and the folder is untouched.
    auto const blocked = dir / "blocked";
    // The inner folder lets the last check see that the content survived too.
    fs::create_directories(blocked / "inside");
    auto const generated = write_file_atomically(blocked, "new");
    ASSERT_FALSE(generated);
    EXPECT_TRUE(generated.error().render().starts_with("could not write " + blocked.string() + ": rename "))
        << generated.error().render();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "blocked" });

    auto const named = write_file_atomically(blocked, "new", 0644, dir / "blocked.tmp");
    ASSERT_FALSE(named);
    EXPECT_EQ(read_text(dir / "blocked.tmp"), "new");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}
