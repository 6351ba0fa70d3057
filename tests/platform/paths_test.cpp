/*
 * Checks which folders the application uses on Linux, given the environment. A fake environment
 * replaces the real one, so the cases do not depend on the machine, and temporary folders stand
 * for the home and config folders where a file has to be read. Each case builds a new path object,
 * because answers are kept once they have been worked out.
 */
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_env.h"
#include "platform/linux/linux_paths.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace korivane;
namespace fs = std::filesystem;

TEST(Paths, IsolatedDataFolderMustBeAbsolute)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<fs::path> expected;
    };
    // An empty value counts as unset, and a relative path is refused rather than resolved against
    // the working folder.
    for (auto const& c : std::vector<Case> {
             { "/srv/korivane-data", fs::path("/srv/korivane-data") },
             { "/", fs::path("/") },
             { "relative/data", std::nullopt },
             { "./data", std::nullopt },
             { "", std::nullopt },
             { "/data/\xFF", std::nullopt }, // not valid UTF-8: as if unset
             { std::nullopt, std::nullopt },
         }) {
        FakeEnv env;
        // A case without a value leaves the variable unset, which is not the same input as an
        // empty string.
        if (c.value) {
            ASSERT_TRUE(env.set("KORIVANE_DATA_DIR", *c.value));
        }
        // The free function and the path object are checked against the same value, so the two
        // can't drift apart.
        EXPECT_EQ(isolated_data_dir_from(env), c.expected) << c.value.value_or("<unset>");
        LinuxPaths paths(env);
        EXPECT_EQ(paths.isolated_data_dir(), c.expected) << c.value.value_or("<unset>");
    }
}

TEST(Paths, DataFolderFollowsTheOverrideThenXdgThenHomeAndHomeIsHome)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        fs::path data;
    };
    // The override is used as it is, while the XDG folder gets the application's own name
    // appended. A relative value is passed over at both levels: "iso" falls back to /xdg, and
    // "xdg" falls back to .local/share under the home folder.
    for (auto const& c : std::vector<Case> {
             { { { "KORIVANE_DATA_DIR", "/iso" }, { "XDG_DATA_HOME", "/xdg" }, { "HOME", "/home/u" } },
               "/iso" },
             { { { "KORIVANE_DATA_DIR", "iso" }, { "XDG_DATA_HOME", "/xdg" }, { "HOME", "/home/u" } },
               "/xdg/com.korivane.app" },
             { { { "XDG_DATA_HOME", "xdg" }, { "HOME", "/home/u" } },
               "/home/u/.local/share/com.korivane.app" },
             { { { "XDG_DATA_HOME", "" }, { "HOME", "/home/u" } }, "/home/u/.local/share/com.korivane.app" },
             { { { "HOME", "/home/u" } }, "/home/u/.local/share/com.korivane.app" },
         }) {
        FakeEnv env;
        for (auto const& [name, value] : c.env) {
            ASSERT_TRUE(env.set(name, value));
        }
        LinuxPaths paths(env);
        EXPECT_EQ(paths.data_dir(), c.data);
        EXPECT_EQ(paths.log_dir(), c.data / "logs");
        EXPECT_EQ(paths.home_dir(), fs::path("/home/u"));
    }
}

TEST(Paths, AnswersStayTheSameOnceWorkedOut)
{
    FakeEnv env { { "KORIVANE_DATA_DIR", "/first" }, { "HOME", "/home/u" } };
    LinuxPaths paths(env);
    EXPECT_EQ(paths.data_dir(), "/first");
    ASSERT_TRUE(env.set("KORIVANE_DATA_DIR", "/second"));
    // First asked for after the variable has changed, yet it still gives the old value, so the
    // call to data_dir above must have settled it.
    EXPECT_EQ(paths.isolated_data_dir(), fs::path("/first"));
    EXPECT_EQ(paths.data_dir(), "/first");
}

TEST(Paths, DocumentsFromXdgUserDirsElseHomeDocuments)
{
    struct Case {
        std::optional<std::string> user_dirs; // contents of user-dirs.dirs, absent for no file
        std::string expected;                 // relative to the home folder unless absolute
    };
    // $HOME is replaced by the home folder, and the last of two lines wins, so A then B gives B.
    // Lines without quotes or with a relative path are ignored, which leaves the default,
    // Documents.
    for (auto const& c : std::vector<Case> {
             { std::nullopt, "Documents" },
             { "# written by "
               "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/"
               "Dokumente\"\n",
               "Dokumente" },
             { "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs" },
             { "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "Documents" }, // the home folder itself: none set
             { "XDG_DOCUMENTS_DIR=\"relative\"\n", "Documents" },
             { "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "B" },
             { "XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "Documents" },
         }) {
        test::TempDir home;
        // The folder and file are made just for cases with contents; otherwise the lookup has to
        // cope with their absence.
        if (c.user_dirs) {
            fs::create_directories(home / ".config");
            std::ofstream(home / ".config" / "user-dirs.dirs") << *c.user_dirs;
        }
        FakeEnv env { { "HOME", home.path().string() } };
        LinuxPaths paths(env);
        // Joining with the home folder is done here because its path is new for each case.
        fs::path const expected = c.expected.starts_with('/') ? fs::path(c.expected) : home / c.expected;
        EXPECT_EQ(paths.documents_dir(), expected) << c.user_dirs.value_or("<no file>");
    }

    // XDG_CONFIG_HOME moves the file.
    test::TempDir home;
    // The home folder has no .config here, so "Papers" can come from nowhere but the moved file.
    test::TempDir config;
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    FakeEnv env { { "HOME", home.path().string() }, { "XDG_CONFIG_HOME", config.path().string() } };
    EXPECT_EQ(LinuxPaths(env).documents_dir(), home / "Papers");
}

TEST(Paths, ResourceFolderIsBesideTheExecutable)
{
    FakeEnv env { { "HOME", "/home/u" } };
    LinuxPaths paths(env);
    // The link leads to the running test program, so the expected folder is right wherever the
    // build puts it.
    EXPECT_EQ(paths.resource_dir(), fs::read_symlink("/proc/self/exe").parent_path());
}
