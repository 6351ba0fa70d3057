// The pack and learned-guide commands as the panel reaches them: through the command table, with
// the packs and guides that start-up loads from the data and resource folders.

#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/pack_commands.h"
#include "app/setup.h"
#include "packs/pack_fixtures.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_tracking.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/temp_dir.h"
#include "support/window_facts.h"
#include "util/json/json.h"

namespace korivane {
namespace {

using json::Value;
using testing::write_text;

// The fixture writes one shipped pack and one learned guide to disk before any state is loaded, so
// a test decides when start-up sees them by calling start().
class PackCommands : public ::testing::Test {
protected:
    PackCommands()
    {
        // Two separate folders keep the sources apart: the shipped pack sits under resources, the
        // learned guide under data.
        platform.fake_paths().data = data.path();
        platform.fake_paths().resources = resources.path();
        add_pack_commands(commands, platform);
        // The pack holds four tasks because the answer is cut to three; with three or fewer the
        // cut would not show.
        write_text(
            resources / "packs" / "calc" / "pack.json",
            R"({ "id": "calc", "window_title_pattern": " - Calc$", "starter_tasks": ["a", "b", "c", "d"] })");
        // The single "## A" section is what the listing counts as one note.
        write_text(data / "packs" / "learned" / "excel" / "guide.md",
                   "---\napp: Excel\nexe: excel\n---\n## A\nx\n");
        // The title ends in " - Calc", so it matches the pack's pattern; 5 is the handle the
        // starter test asks for.
        platform.fake_desktop().add_window(testing::app_window(5, 77, "Book - Calc"));
    }

    // Files that should affect loading, such as a .env, have to be written before this call.
    void start()
    {
        auto state = load_app_state(platform, data.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
    }

    // Members are destroyed in reverse order, so the app handle, which was given the state, goes
    // before the platform and the folders.
    test::TempDir data;
    test::TempDir resources;
    FakePlatform platform;
    CommandTable commands;
    testing::FakeAppHandle app;
};

TEST_F(PackCommands, StartersComeFromTheShippedPackForTheWindow)
{
    start();
    EXPECT_EQ(testing::answered_value(commands, app, "get_pack_starters", Value { { "hwnd", 5 } }),
              Value::parse(R"(["a","b","c"])"));
    // Zero is a readable handle with no window behind it, so the answer is an empty list and not a
    // refusal.
    EXPECT_EQ(testing::answered_value(commands, app, "get_pack_starters", Value { { "hwnd", 0 } }),
              Value::array());
    // A negative number, a fraction and a missing key each fail while the argument is read. Their
    // endings differ, so only the shared start is compared.
    for (auto const& bad : { Value { { "hwnd", -1 } }, Value { { "hwnd", 1.5 } }, Value::object() })
        EXPECT_TRUE(testing::refusal_text(commands, app, "get_pack_starters", bad)
                        .starts_with("invalid args `hwnd` for command `get_pack_starters`"))
            << bad.dump();
}

TEST_F(PackCommands, LearnedGuidesAreListedOpenedAndDeleted)
{
    start();
    EXPECT_EQ(testing::answered_value(commands, app, "list_learned_guides"),
              Value::parse(R"([{"app":"Excel","exe":"excel","notes":1,"withheld":0}])"));
    EXPECT_EQ(testing::answered_value(commands, app, "open_learned_guide", Value { { "exe", "excel" } }),
              Value());
    EXPECT_EQ(platform.fake_launcher().opened_in_editor(),
              (std::vector<std::filesystem::path> { data / "packs" / "learned" / "excel" / "guide.md" }));
    // A well-formed name without a guide gets a bare code, whereas a missing key gets the argument
    // refusal below.
    EXPECT_EQ(testing::refusal_text(commands, app, "open_learned_guide", Value { { "exe", "word" } }),
              "learned_guide_missing");
    EXPECT_TRUE(testing::refusal_text(commands, app, "open_learned_guide", Value::object())
                    .starts_with("invalid args `exe` for command `open_learned_guide`"));

    // Deleting moves the guide file to the trash, and a second delete of the same guide still
    // succeeds.
    EXPECT_EQ(testing::answered_value(commands, app, "delete_learned_guide", Value { { "exe", "excel" } }),
              Value());
    EXPECT_EQ(platform.fake_trash().trashed().front(), data / "packs" / "learned" / "excel" / "guide.md");
    EXPECT_EQ(testing::answered_value(commands, app, "delete_learned_guide", Value { { "exe", "excel" } }),
              Value());
}

TEST_F(PackCommands, LearnedNotesSwitchedOffListNothing)
{
    // The guide from the constructor is still on disk, so the empty list comes from this setting
    // alone.
    write_text(data / ".env", "LEARNED_NOTES=false\n");
    start();
    EXPECT_EQ(testing::answered_value(commands, app, "list_learned_guides"), Value::array());
    EXPECT_EQ(testing::refusal_text(commands, app, "open_learned_guide", Value { { "exe", "excel" } }),
              "learned_guide_missing");
}

} // namespace
} // namespace korivane
