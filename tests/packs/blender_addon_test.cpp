/*
 * Checks the handling of the bridge add-on in Blender's version folders: finding the folders,
 * reading the version of a script, reporting whether an install is due, installing, and working
 * out the version of a window. Most tests share a fixture whose environment points at a temporary
 * configuration folder, so changing a variable or a folder changes what the next call sees. The
 * program also replaces readdir, which lets one test make folder listings fail at their end. The
 * last test runs the status as a queued command against a slow listener, with a clock moved by
 * hand.
 */
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/command_dispatcher.h"
#include "locator/adapters/blender_bridge.h"
#include "pack_fixtures.h"
#include "packs/blender_addon.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_env.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/temp_dir.h"
#include "support/trickling_listener.h"
#include "support/window_facts.h"

// Folders under one named like this fail to list at their end, as on a failing disk or a network
// folder that goes away: every entry is read, then the system reports an error instead of the end.
constexpr std::string_view LISTING_FAILS = "listing-fails-at-end";

namespace {

// Asks /proc for the path behind the folder's descriptor, as a DIR carries no name. The marker may
// stand anywhere in that path, so folders below the marked one fail too.
bool listing_fails(DIR* folder)
{
    std::array<char, 4096> path {};
    auto const link = "/proc/self/fd/" + std::to_string(::dirfd(folder));
    // readlink adds no terminating zero, so the text is built from the returned length; -1 on
    // failure counts as not marked.
    auto const length = ::readlink(link.c_str(), path.data(), path.size());
    return length > 0 &&
           std::string_view(path.data(), static_cast<std::size_t>(length)).find(LISTING_FAILS) !=
               std::string_view::npos;
}

} // namespace

// Takes the place of the C library's for this test program; the standard library's folder listings
// read through it.
extern "C" dirent* readdir(DIR* folder)
{
    using Readdir = dirent* (*)(DIR*);
    // RTLD_NEXT finds the definition that comes after this one, the C library's. A call by plain
    // name would come back here and recurse without end. The static keeps the lookup to one.
    static auto const real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    // readdir returns null both at the end and on an error, and only errno tells them apart, so an
    // old value must not be left in it.
    errno = 0;
    dirent* const entry = real(folder);
    // Entries pass through untouched and an error from the real call is kept; only a clean end is
    // turned into EIO.
    if (entry == nullptr && errno == 0 && listing_fails(folder))
        errno = EIO;
    return entry;
}

namespace korivane {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Gives each test an empty configuration folder and a pack that ships bridge version 3, the number
// the installed copies are measured against.
class AddonFixture : public ::testing::Test {
protected:
    AddonFixture()
    {
        env.set("XDG_CONFIG_HOME", (dir / "config").string()).value();
        write_text(pack / "korivane_bridge.py", "import bpy\nBRIDGE_VERSION = 3\n");
    }
    // Without a script only the folder is made, which stands for a Blender that has no add-on yet.
    void version_folder(std::string const& name, std::optional<std::string> script = std::nullopt)
    {
        fs::create_directories(root() / name);
        if (script)
            write_text(root() / name / "scripts" / "addons" / "korivane_bridge.py", *script);
    }
    fs::path root() const { return dir / "config" / "blender"; }
    // Searches afresh on each call, so a test can change the environment or the folders and ask
    // again.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (auto const& [name, path] : find_blender_versions(env))
            out.push_back(name);
        return out;
    }

    // Must stay ahead of pack, whose initialiser uses it: members are initialised in the order
    // they are declared.
    test::TempDir dir;
    FakeEnv env;
    fs::path pack = dir / "packs" / "blender";
};

TEST_F(AddonFixture, VersionFoldersAreFilteredAndSortedByName)
{
    for (auto name : { "2.93", "config", "4.10", "4.2", "3.6" })
        version_folder(name);
    // "config" is no version and drops out. The order is that of text and not of numbers, so 4.10
    // comes before 4.2.
    EXPECT_EQ(names(), (std::vector<std::string> { "3.6", "4.10", "4.2" }));
    // Without XDG_CONFIG_HOME the search moves to .config below HOME, and without either it finds
    // nothing.
    env.remove("XDG_CONFIG_HOME");
    env.set("HOME", dir.path().string()).value();
    fs::create_directories(dir / ".config" / "blender" / "4.1");
    EXPECT_EQ(names(), (std::vector<std::string> { "4.1" }));
    env.remove("HOME");
    EXPECT_TRUE(names().empty());
}

TEST_F(AddonFixture, BridgeVersionLines)
{
    struct Case {
        char const* text;
        std::optional<std::int64_t> version;
    };
    // Leading blanks, a sign, a trailing comment and a CR are accepted. The first assignment
    // decides: "two" gives no version although a readable 2 follows on the next line.
    Case const cases[] = {
        { "BRIDGE_VERSION = 2\n", 2 },
        { "  BRIDGE_VERSION=+7 # protocol\r\n", 7 },
        { "x = 1\nBRIDGE_VERSION = -1\n", -1 },
        { "BRIDGE_VERSION = two\nBRIDGE_VERSION = 2\n", std::nullopt },
        { "BRIDGE_VERSION : 2\n", std::nullopt },
        { "import bpy\n", std::nullopt },
    };
    for (auto const& c : cases) {
        write_text(dir / "script.py", c.text);
        EXPECT_EQ(read_bridge_version(dir / "script.py"), c.version) << c.text;
    }
    EXPECT_FALSE(read_bridge_version(dir / "missing.py"));
}

TEST_F(AddonFixture, StatusOffersAnInstallOnlyForAnOlderOrMissingTargetCopy)
{
    version_folder("4.2", "BRIDGE_VERSION = 2\n");
    version_folder("4.1");
    struct Case {
        std::optional<std::string> installed;
        bool needs_action;
    };
    // Measured against the pack's 3: an installed 2 is older and needs action, 3 and 4 do not, so
    // a newer copy is not replaced by an older one. A script without a version line counts as out
    // of date.
    Case const cases[] = { { "BRIDGE_VERSION = 2\n", true },
                           { "BRIDGE_VERSION = 3\n", false },
                           { "BRIDGE_VERSION = 4\n", false },
                           { "import bpy\n", true } };
    for (auto const& c : cases) {
        write_text(root() / "4.2" / "scripts" / "addons" / "korivane_bridge.py", *c.installed);
        auto const status = blender_addon_report(env, pack, "4.2");
        EXPECT_EQ(status.needs_action, c.needs_action) << *c.installed;
        EXPECT_EQ(status.pack_version, 3);
        EXPECT_TRUE(status.available);
    }
    // With no target version there is nothing to offer an install for, but both folders are still
    // listed.
    auto const unknown = blender_addon_report(env, pack, std::nullopt);
    EXPECT_FALSE(unknown.needs_action);
    EXPECT_EQ(unknown.installs.size(), 2u);
    // Only the first 60 characters are compared, which fixes the order of the leading fields and
    // leaves the rest open.
    EXPECT_EQ(to_json_text(unknown).substr(0, 60),
              R"({"pack_version":3,"available":true,"target_version":null,"ta)");
    // The 4.2 folder still holds the script without a version from the last case, which would need
    // action if there were a pack to install from.
    auto const no_pack = blender_addon_report(env, std::nullopt, "4.2");
    EXPECT_FALSE(no_pack.available);
    EXPECT_FALSE(no_pack.needs_action);
}

TEST_F(AddonFixture, InstallWritesTheTargetOrEveryVersion)
{
    for (auto name : { "3.6", "4.1", "4.2" })
        version_folder(name);
    auto const target = install_blender_bridge(env, pack, "4.2");
    EXPECT_EQ(target.installed, (std::vector<std::string> { "4.2" }));
    EXPECT_TRUE(target.needs_enable);
    EXPECT_FALSE(fs::exists(root() / "4.1" / "scripts" / "addons" / "korivane_bridge.py"));
    // The add-on is already in place from the call before, so the user is not asked to enable it
    // again.
    EXPECT_FALSE(install_blender_bridge(env, pack, "4.2").needs_enable);

    // A named target needs no folder beforehand: 4.3 is created by the install.
    auto const fresh = install_blender_bridge(env, pack, "4.3");
    EXPECT_EQ(fresh.installed, (std::vector<std::string> { "4.3" }));
    EXPECT_TRUE(fs::is_regular_file(root() / "4.3" / "scripts" / "addons" / "korivane_bridge.py"));

    // Without a target each version found is written, including the 4.3 made just above, so this
    // step depends on that one.
    auto const every = install_blender_bridge(env, pack, std::nullopt);
    EXPECT_EQ(every.installed, (std::vector<std::string> { "3.6", "4.1", "4.2", "4.3" }));
    EXPECT_EQ(to_json_text(every).substr(0, 13), R"({"installed":)");

    EXPECT_EQ(install_blender_bridge(env, std::nullopt, "4.2").errors,
              (std::vector<std::string> { "the Blender pack does not ship the add-on" }));
    env.remove("XDG_CONFIG_HOME");
    EXPECT_EQ(
        install_blender_bridge(env, pack, std::nullopt).errors,
        (std::vector<std::string> { "no Blender installation found (looked in $XDG_CONFIG_HOME/blender)" }));
    // The error names the folder that was looked in.
    env.set("HOME", (dir / "home").string()).value();
    EXPECT_EQ(
        install_blender_bridge(env, pack, std::nullopt).errors,
        (std::vector<std::string> { "no Blender installation found (looked in $HOME/.config/blender)" }));
}

TEST_F(AddonFixture, FoldersThatFailToListAreReadAsFarAsTheyGo)
{
    // The marker is part of the path, so each listing at or below this folder reads its entries
    // and then fails.
    fs::path const failing = dir / std::string(LISTING_FAILS);
    // Renamed at the end, so that the temporary folder can be removed.
    struct Rename {
        fs::path from, to;
        ~Rename()
        {
            // The overload with an error code does not throw; an exception leaving a destructor
            // would end the program.
            std::error_code ignored;
            fs::rename(from, to, ignored);
        }
    } const listable_again { failing, dir / "listable" };
    env.set("XDG_CONFIG_HOME", (failing / "config").string()).value();
    for (auto name : { "4.1", "4.2" })
        fs::create_directories(failing / "config" / "blender" / name);
    // Entries read before the error count, so both versions are found, reported and installed to.
    EXPECT_EQ(names(), (std::vector<std::string> { "4.1", "4.2" }));
    EXPECT_EQ(blender_addon_report(env, pack, "4.2").installs.size(), 2u);
    EXPECT_EQ(install_blender_bridge(env, pack, std::nullopt).installed,
              (std::vector<std::string> { "4.1", "4.2" }));

    // The version search beside an executable lists a folder as well and has to bear the same
    // failure.
    fs::create_directories(failing / "opt" / "4.2" / "datafiles");
    write_text(failing / "opt" / "blender", "");
    EXPECT_EQ(blender_version_from_exe(failing / "opt" / "blender"), "4.2");
}

TEST_F(AddonFixture, AFolderThatCannotBeCreatedIsReportedAndOthersProceed)
{
    version_folder("4.1");
    version_folder("4.2");
    // A plain file named scripts stands where the folder has to go, so the install into 4.1 fails
    // while 4.2 goes through.
    write_text(root() / "4.1" / "scripts", "a file where a folder belongs");
    auto const result = install_blender_bridge(env, pack, std::nullopt);
    EXPECT_EQ(result.installed, (std::vector<std::string> { "4.2" }));
    ASSERT_EQ(result.errors.size(), 1u);
    // Only the start is compared: the version the error belongs to and what failed.
    EXPECT_TRUE(result.errors[0].starts_with("4.1: cannot create ")) << result.errors[0];
}

TEST_F(AddonFixture, WindowVersionFromTitleOrTheFoldersBesideTheExecutable)
{
    // Only the first two numbers of a title count, so 4.2.3 gives 4.2, and leading zeros go, so
    // 04.02 gives 4.2 as well.
    EXPECT_EQ(blender_version_from_title("scene.blend - Blender 4.2.3 LTS"), "4.2");
    EXPECT_EQ(blender_version_from_title("Blender 4.5 LTS"), "4.5");
    EXPECT_EQ(blender_version_from_title("Blender 04.02"), "4.2");
    EXPECT_FALSE(blender_version_from_title("Blender [scene.blend]"));

    for (auto name : { "4.1", "4.2", "4.3.1", "4.4" })
        fs::create_directories(dir / "opt" / name);
    // 4.4 gets no datafiles and 4.3.1 is not a two-part version, so neither counts; of 4.1 and 4.2
    // the higher one wins.
    for (auto name : { "4.1", "4.2", "4.3.1" })
        fs::create_directories(dir / "opt" / name / "datafiles");
    write_text(dir / "opt" / "blender", "");
    EXPECT_EQ(blender_version_from_exe(dir / "opt" / "blender"), "4.2");

    // A distribution's layout: bin/blender with share/blender/3.4/datafiles.
    fs::create_directories(dir / "usr" / "share" / "blender" / "3.4" / "datafiles");
    // The executable itself is not created here: the path alone leads to the share folder.
    EXPECT_EQ(blender_version_from_exe(dir / "usr" / "bin" / "blender"), "3.4");

    FakeDesktop desktop;
    // The title holds a file name and no version, so the answer has to come from the executable of
    // process 21.
    desktop.add_window(testing::app_window(0x70, 21, "Blender [scene.blend]"));
    desktop.exe_paths[21] = (dir / "opt" / "blender").string();
    EXPECT_EQ(blender_version_of_window(desktop.windows_port, WindowId { 0x70 }), "4.2");
    EXPECT_FALSE(blender_version_of_window(desktop.windows_port, WindowId { 0 }));
}

// A local program listening on the bridge's port that sends a byte now and then keeps the status's
// probe only until the exchange's deadline; the status then stands as computed, and the command the
// panel sent after it runs. Only the bridge's clock moves here: the queue's own hold limit never
// comes into it.
TEST_F(AddonFixture, ATricklingListenerOnTheBridgePortHoldsTheStatusOnlyUntilTheExchangeDeadline)
{
    // The installed 2 is older than the pack's 3, so needs_action can be worked out from the files
    // without an answer from the port.
    version_folder("4.2", "BRIDGE_VERSION = 2\n");
    FakeDesktop desktop;
    desktop.add_window(testing::app_window(0x70, 21, "scene.blend - Blender 4.2.1"));
    PackManifest manifest;
    manifest.id = "blender";
    std::vector<Pack> const packs { Pack { manifest, pack, PackSource::User, {}, Regex::fixed("Blender") } };

    // Held in an optional so that it can be ended in the middle of the test, before the test's
    // other objects go.
    std::optional<test::TricklingListener> trickling(std::in_place);
    ManualClock bridge_clock;
    // Lives as long as the program: the queue may look at it once more after the test has ended.
    static ManualClock queue_clock;
    CommandTable table(queue_clock);
    // Written by the handler through a reference and read by the test only once the later command
    // has answered.
    std::optional<BlenderAddonStatus> status;
    table.add_ordered("blender_addon_status", [&](Invocation const&, AppHandle&) -> Result<JsonReply> {
        status = blender_addon_status(env, desktop.windows_port, packs, WindowId { 0x70 }, trickling->port,
                                      bridge_clock);
        return JsonReply::null();
    });
    table.add_ordered("next",
                      [](Invocation const&, AppHandle&) -> Result<JsonReply> { return JsonReply::of(true); });
    testing::FakeAppHandle app;
    (void)testing::start_command(table, app, "blender_addon_status");
    // Both commands are ordered, so this one can answer only after the status handler has
    // returned.
    auto next = testing::start_command(table, app, "next");

    bool const ran =
        test::ready_once_the_clock_passes(*trickling, bridge_clock, BLENDER_EXCHANGE_LIMIT, next);
    trickling.reset(); // lets a probe without a deadline go, so that the test can end
    // Does not stop the test, so that the answer is still waited for and the handler is done with
    // the local objects it refers to.
    EXPECT_TRUE(ran) << "the command after the status never ran";
    auto const answer = testing::wait_for_answer(app, next, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json, "true");
    ASSERT_TRUE(status);
    // The install advice stands although the probe brought nothing, and the running version stays
    // empty.
    EXPECT_TRUE(status->needs_action);
    EXPECT_FALSE(status->running_version);
}

} // namespace
} // namespace korivane
