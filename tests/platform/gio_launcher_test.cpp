// The real GIO launcher opens a folder with the desktop's default handler for directories. GLib
// reads the XDG folders once per process (and this program's trash tests point XDG_DATA_HOME at a
// home of their own), so the launch runs in a fresh copy of this test program whose environment
// adds a data folder holding a handler of ours (a script recording its argument
// into a FIFO) and a configuration making it the default for inode/directory.

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/launcher.h"
#include "platform/linux/gio_launcher.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

// Runs only in the copy the test below starts.
TEST(GioLauncherChild, OpensTheUriItIsGiven)
{
    char const* uri = std::getenv("KORIVANE_GIO_LAUNCH_URI");
    if (!uri)
        GTEST_SKIP() << "started by GioLauncher.OpensAFolderWithTheDefaultHandlerForDirectories";
    auto const opened = GioLauncher().open_uri(uri);
    ASSERT_TRUE(opened.has_value()) << opened.error().render();
}

TEST(GioLauncher, OpensAFolderWithTheDefaultHandlerForDirectories)
{
    test::TempDir dir;
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "folder with space");
    auto const fifo = dir / "opened.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto const script = dir / "record.sh";
    test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + fifo.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    test::write_file(dir / "data" / "applications" / "korivane-recorder.desktop",
                     "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                         " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
    test::write_file(dir / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=korivane-recorder.desktop\n");

    // Opened before the launch, without blocking, so the wait below has a limit.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string const uri = file_uri(dir / "folder with space");
    std::string const command = "KORIVANE_GIO_LAUNCH_URI='" + uri + "' XDG_DATA_DIRS='" +
                                (dir / "data").string() + ":/usr/share' XDG_CONFIG_HOME='" +
                                (dir / "config").string() + "' /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=GioLauncherChild.* > '" + (dir / "child.log").string() +
                                "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(dir / "child.log");

    std::string received;
    pollfd waiting { reader, POLLIN, 0 };
    while (::poll(&waiting, 1, 20'000) > 0) {
        char buffer[512];
        auto const got = ::read(reader, buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reader);
    // The handler is given the folder, as a URI or as its path.
    EXPECT_TRUE(received == uri || received == (dir / "folder with space").string()) << received;
}

} // namespace
} // namespace korivane
