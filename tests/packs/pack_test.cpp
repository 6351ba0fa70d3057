/*
 * Checks how load_packs turns folders on disk into an ordered list of packs. Each test lays out
 * temporary roots whose subfolders hold a pack.json and perhaps an icons folder, then loads them
 * as the user root, the shipped root or both. A bad manifest costs only its own pack and leaves a
 * warning; a repeated id keeps the pack met first; the survivors are ordered by priority. Much of
 * this shows only in the log, so tests that check it open a CaptureScope before loading.
 */
#include <set>

#include <gtest/gtest.h>

#include "packs/pack.h"
#include "packs/pack_fixtures.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::add_pack;
using testing::manifest_fixture;
using testing::pack_json;
using testing::write_text;

// Keeps the order of the packs, so comparing its result checks the sorting as well as which packs
// were loaded.
std::vector<std::string> ids_of(std::vector<Pack> const& packs)
{
    std::vector<std::string> ids;
    for (auto const& pack : packs)
        ids.push_back(pack.manifest.id);
    return ids;
}

TEST(PackManifest, FullManifestReadsEveryField)
{
    auto root = test::TempDir();
    std::filesystem::create_directories(root / "sheets");
    // The loader looks for pack.json one level down, inside a folder of the root, so the fixture
    // has to be copied under that name whatever its own file name is.
    std::filesystem::copy_file(manifest_fixture("full"), root / "sheets" / "pack.json");
    auto const packs = load_packs(root.path(), std::nullopt);
    ASSERT_EQ(packs.size(), 1u);
    auto const& manifest = packs[0].manifest;
    EXPECT_EQ(manifest.id, "sheets");
    EXPECT_EQ(manifest.version, "2.1");
    EXPECT_EQ(manifest.target_app, "Sheets App");
    EXPECT_EQ(manifest.priority, -1);
    EXPECT_EQ(manifest.authoring_scale, 2.0f);
    // A key repeated inside shortcuts keeps its last value; keys come in byte order.
    EXPECT_EQ(manifest.shortcuts,
              (std::map<std::string, std::string> { { "Ctrl+B", "bold" }, { "Ctrl+S", "save" } }));
    ASSERT_EQ(manifest.element_hints.size(), 2u);
    // Hints keep their written order, and a part the manifest leaves out reads as empty text
    // instead of failing the load. Only a hint's name is required, as the hint_without_name case
    // below shows.
    EXPECT_EQ(manifest.element_hints[0], (ElementHint { "Name Box", "top-left", "" }));
    EXPECT_EQ(manifest.element_hints[1], (ElementHint { "Tabs", "", "tab" }));
    EXPECT_EQ(manifest.starter_tasks, (std::vector<std::string> { "one", "two" }));
    EXPECT_EQ(packs[0].source, PackSource::User);
    EXPECT_EQ(packs[0].folder, root / "sheets");
    // "(?i)" at the start of the pattern makes it case-insensitive.
    EXPECT_TRUE(packs[0].title_regex.is_match("Budget - SHEETS"));
}

TEST(PackManifest, EachBadManifestIsSkippedWithItsWarningWhileTheOthersLoad)
{
    struct Case {
        std::string_view fixture;
        // Empty: the pack loads.
        std::string_view error_part;
    };
    // Each error part is a fragment of the warning, enough to tell one cause from another. A
    // priority must be a whole number that fits 32 signed bits, so a fraction, a float spelling
    // and too large a number are all refused, while the lowest value loads. Null is refused as
    // well; it does not count as a field left out.
    for (auto const& c : std::vector<Case> {
             { "blank_id", "pack.json has an empty id" },
             { "spaced_id", "" },
             { "no_pattern", "missing field `window_title_pattern`" },
             { "null_target_app", "invalid type: null" },
             { "fractional_priority", "expected i32" },
             { "priority_written_as_float", "expected i32" },
             { "priority_too_big", "expected i32" },
             { "priority_lowest", "" },
             { "twice_name", "duplicate field `name`" },
             { "hint_without_name", "missing field `name`" },
             { "hint_twice_name", "duplicate field `name`" },
             { "bad_pattern", "invalid window_title_pattern: " },
             { "byte_order_mark", "byte-order mark" },
             { "not_utf8", "stream did not contain valid UTF-8" },
             { "null_starters", "invalid type: null" },
         }) {
        SCOPED_TRACE(c.fixture);
        auto root = test::TempDir();
        std::filesystem::create_directories(root / "case");
        std::filesystem::copy_file(manifest_fixture(c.fixture), root / "case" / "pack.json");
        // A good neighbour in the same root, showing that a refused manifest does not end the
        // scan.
        add_pack(root.path(), "other", pack_json("other", "x"));
        log::CaptureScope logs;
        auto const packs = load_packs(root.path(), std::nullopt);
        // The warning names the manifest file itself, not just its folder, so that a user with
        // many packs can find the one to mend.
        auto const prefix = "skipping pack at " + (root / "case" / "pack.json").string() + ": ";
        if (c.error_part.empty()) {
            // The case's own pack and "other". No warning is expected here, so the rest of the
            // loop body is skipped.
            EXPECT_EQ(packs.size(), 2u);
            continue;
        }
        EXPECT_EQ(ids_of(packs), (std::vector<std::string> { "other" }));
        bool warned = false;
        // Level, target, path and cause must all be found in one line. Checking them separately
        // could pass on pieces of unrelated messages.
        for (auto const& line : logs.lines())
            if (line.level == log::Level::warn && line.target == "korivane_backend_lib::packs" &&
                line.text.starts_with(prefix) && line.text.find(c.error_part) != std::string::npos)
                warned = true;
        EXPECT_TRUE(warned) << ::testing::PrintToString(logs.texts());
    }
}

TEST(PackLoader, KeepsTheIdAsWrittenAndTheDefaults)
{
    auto root = test::TempDir();
    std::filesystem::create_directories(root / "calc");
    std::filesystem::copy_file(manifest_fixture("spaced_id"), root / "calc" / "pack.json");
    auto const packs = load_packs(root.path(), std::nullopt);
    ASSERT_EQ(packs.size(), 1u);
    // The spaces around the id survive loading, so " calc " and "calc" are different ids wherever
    // ids are compared.
    EXPECT_EQ(packs[0].manifest.id, " calc ");
    EXPECT_EQ(packs[0].manifest.priority, 0);
    EXPECT_EQ(packs[0].manifest.authoring_scale, 1.0f);
    // The pack has no icons folder at all, which gives an empty list and not a failed load.
    EXPECT_TRUE(packs[0].icons.empty());
}

TEST(PackLoader, MissingRootsAndStrayEntriesLoadNothingQuietly)
{
    auto root = test::TempDir();
    // Three things that are not packs: a folder without a manifest, a JSON file directly in the
    // root, and a directory where the manifest file should be.
    std::filesystem::create_directories(root / "no-manifest");
    write_text(root / "stray.json", pack_json("stray", "x"));
    // A folder named pack.json is no manifest.
    std::filesystem::create_directories(root / "folder-manifest" / "pack.json");
    log::CaptureScope logs;
    EXPECT_TRUE(load_packs(root.path(), root / "missing").empty());
    EXPECT_TRUE(load_packs(std::nullopt, std::nullopt).empty());
    // One summary line for each of the two calls. Comparing the complete list also proves that no
    // warning was logged for the stray entries or the missing root.
    std::vector<std::string> expected { "loaded 0 kori-pack(s)", "loaded 0 kori-pack(s)" };
    EXPECT_EQ(logs.texts(), expected);
}

TEST(PackLoader, UserPacksShadowShippedOnesAndPriorityOrdersTheList)
{
    auto user = test::TempDir();
    auto shipped = test::TempDir();
    // The folder is called "mine" but the id is "blender", and it is the id that shadows the
    // shipped pack. "Blender" with a capital is another id and stays in the list.
    add_pack(user.path(), "mine", pack_json("blender", "Blender", 5));
    add_pack(user.path(), "low", pack_json("low", "x", 0));
    // Shadowing comes before sorting: this copy's -9 would put it first in the list, yet the
    // user's copy with priority 5 wins and goes last.
    add_pack(shipped.path(), "blender", pack_json("blender", "Blender", -9));
    add_pack(shipped.path(), "Blender-upper", pack_json("Blender", "Blender", 0));
    add_pack(shipped.path(), "first", pack_json("first", "x", -1));
    log::CaptureScope logs;
    auto const packs = load_packs(user.path(), shipped.path());
    // -1, then the two of priority 0 (the user's before the shipped one), then 5.
    EXPECT_EQ(ids_of(packs), (std::vector<std::string> { "first", "low", "Blender", "blender" }));
    EXPECT_EQ(packs.back().source, PackSource::User);
    EXPECT_EQ(packs.front().source, PackSource::Bundled);
    EXPECT_TRUE(logs.contains(log::Level::debug, "pack 'blender' from Bundled shadowed by an earlier one"));
    EXPECT_TRUE(logs.contains(log::Level::info, "loaded 4 kori-pack(s)"));
    EXPECT_TRUE(logs.contains(log::Level::debug,
                              "kori-pack 'first' v () [Bundled] from " + (shipped / "first").string()));
}

TEST(PackLoader, TheFirstOfTwoFoldersWithOneIdInARootWins)
{
    auto root = test::TempDir();
    // Different patterns but the same id and the same root, so neither priority nor source can
    // settle which one stays.
    add_pack(root.path(), "a", pack_json("same", "A"));
    add_pack(root.path(), "b", pack_json("same", "B"));
    log::CaptureScope logs;
    auto const packs = load_packs(root.path(), std::nullopt);
    ASSERT_EQ(packs.size(), 1u);
    // Whichever the listing returned first is kept.
    auto const first = std::filesystem::directory_iterator(root.path())->path();
    // The standard leaves directory order unspecified, so the expected folder is read from a
    // listing of the same root instead of assuming "a" comes before "b".
    EXPECT_EQ(packs[0].folder, first);
    EXPECT_TRUE(logs.contains(log::Level::debug, "pack 'same' from User shadowed by an earlier one"));
}

TEST(PackLoader, TakesPngAndJpegIconsWithLowerCasedStems)
{
    auto root = test::TempDir();
    auto const folder = add_pack(root.path(), "p", pack_json("p", "x"));
    // Extensions are matched without regard to case. The GIF and the name without an extension
    // must be left out, and "Été" checks a stem with letters outside ASCII.
    for (auto const* name : { "Save.PNG", "open.jpeg", "x.JPG", "logo.gif", "noextension", "Été.png" })
        write_text(folder / "icons" / name, "bytes");
    // Sits one level too deep: icons are taken from the icons folder itself and not from folders
    // inside it.
    write_text(folder / "icons" / "nested" / "deep.png", "bytes");
    auto const packs = load_packs(root.path(), std::nullopt);
    ASSERT_EQ(packs.size(), 1u);
    // A set, because the order in which the icons folder is listed is not fixed.
    std::set<std::string> stems;
    for (auto const& icon : packs[0].icons) {
        stems.insert(icon.stem);
        // Lower-casing applies to the stem; the path must still lead to the real file in the
        // pack's folder.
        EXPECT_EQ(icon.path.parent_path(), folder / "icons");
    }
    // Only ASCII letters are lower-cased.
    EXPECT_EQ(stems, (std::set<std::string> { "save", "open", "x", "Été" }));
}

} // namespace
} // namespace korivane
