/*
 * Exports recorded sessions to real temporary folders with export_session_folder and inspects the
 * result on disk: folder names, page and JSON text, and the decoded pictures. The recorded frames
 * are genuine JPEG data, since an export decodes them, may crop them and writes them out as PNG.
 * Most tests start from three_step_record and all_on and change a single option or step. The later
 * tests cover exports that fail or are given up, where the destination must keep just what it held
 * before. The pngcheck tool has to be installed.
 */
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "../support/temp_dir.h"
#include "export_record_fixture.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "history/folder_export.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/json/value.h"

namespace korivane {
namespace {

using test::never_shown_step;
using test::recorded_turn;

// One fixed time makes folder names repeatable. They are formatted in local time, so the tests
// build the expected name with the same formatter instead of writing it out.
SystemTime const EXPORT_TIME = system_time_from_unix_seconds(1767268800);

std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height)
{
    auto frame = RgbaFrame::filled(width, height, Rgba { 30, 90, 160, 255 });
    auto bytes = encode_jpeg_rgb(frame, 88);
    // A failed encode is reported here, but the helper still returns an empty frame so that the
    // calling test can go on.
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t> {};
}

RecordedStep pictured_step(std::string instruction, std::uint32_t width = 64, std::uint32_t height = 48)
{
    RecordedStep step;
    step.instruction = std::move(instruction);
    step.frame = jpeg_of(width, height);
    step.frame_width = width;
    step.frame_height = height;
    // The box spans 10 to 30 across and 10 to 20 down, inside the default 64 by 48 picture, so an
    // annotated copy has a visible mark.
    step.pointer = PointerHit { { 10, 10, 20, 10 } };
    return step;
}

ExportRecord three_step_record()
{
    ExportRecord record;
    record.turns.push_back(recorded_turn(1, UserInputKind::task, "Chart",
                                         { pictured_step("Open Insert"), pictured_step("Choose Chart") }));
    // The third step sits in a second turn so that picture numbers and headings are seen to run on
    // across turns.
    record.turns.push_back(
        recorded_turn(2, UserInputKind::next, std::nullopt, { pictured_step("Press OK") }, false));
    return record;
}

ExportOptions all_on(std::string title = "Chart setup")
{
    // The slug and cropping are left at their defaults; tests that need them set them on the
    // returned options.
    ExportOptions options;
    options.title = std::move(title);
    options.save_clean = true;
    options.draw_pointer = true;
    options.draw_caption = true;
    return options;
}

std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    // A folder that does not exist gives the same empty set as an empty one; where the difference
    // matters, a test has to ask for existence itself.
    if (!std::filesystem::exists(folder))
        return names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string read_text(std::filesystem::path const& path)
{
    auto text = read_file_if_exists(path);
    // The outer check covers a read error, the inner one a file that does not exist; both end as
    // an empty text, which then fails the caller's comparison.
    return text && *text ? **text : std::string();
}

RgbaFrame read_png(std::filesystem::path const& path)
{
    // The text is kept in a variable because the span passed to the decoder merely points into it.
    auto const text = read_text(path);
    auto frame = decode_png(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    EXPECT_TRUE(frame) << path;
    return frame ? *frame : RgbaFrame {};
}

TEST(FolderExport, WritesTheLayoutWithRedactionAndRgbaPictures)
{
    test::TempDir dir;
    auto record = three_step_record();
    // Indices start at 0 and may repeat or lie outside the record: of 1, 7 and 1 just the second
    // step, Choose Chart, is redacted, and the others are left alone.
    apply_redaction(record, { 1, 7, 1 });
    auto const folder = export_session_folder(record, dir.path(), all_on(), EXPORT_TIME);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(folder->filename().string(),
              "korivane-" + format_local_time(EXPORT_TIME, "%Y%m%d-%H%M%S") + "-chart-setup");
    EXPECT_EQ(names_in(*folder), (std::set<std::string> { "ABOUT.txt", "session.json", "session.md", "steps",
                                                          "steps-annotated" }));
    // The redacted step leaves a gap: the third picture keeps number 03, so file names still match
    // the headings in the page.
    std::set<std::string> const pictures { "01-open-insert.png", "03-press-ok.png" };
    EXPECT_EQ(names_in(*folder / "steps"), pictures);
    EXPECT_EQ(names_in(*folder / "steps-annotated"), pictures);
    // The redacted step keeps its heading and its text, with a note where the picture would have
    // been.
    EXPECT_NE(read_text(*folder / "session.md").find("## 2. Choose Chart\n\n*(screenshot removed)*\n\n"),
              std::string::npos);
    EXPECT_NE(read_text(*folder / "session.json").find("\"screenshot\": \"steps-annotated/03-press-ok.png\""),
              std::string::npos);

    // Every picture is an 8-bit RGBA PNG by an independent reader.
    for (auto const* sub : { "steps", "steps-annotated" }) {
        for (auto const& name : pictures) {
            // pngcheck names the format by bits per pixel: four channels of 8 bits are reported as
            // 32-bit RGB+alpha.
            auto const check = testing::run_command({ "pngcheck", (*folder / sub / name).string() });
            EXPECT_EQ(check.status, 0) << check.output;
            EXPECT_NE(check.output.find("32-bit RGB+alpha"), std::string::npos) << check.output;
        }
    }
    // The annotated copy carries the mark; the clean one does not.
    EXPECT_NE(read_png(*folder / "steps" / "01-open-insert.png"),
              read_png(*folder / "steps-annotated" / "01-open-insert.png"));
}

TEST(FolderExport, SlugsAndFolderNames)
{
    struct Case {
        std::string title;
        std::string slug;
        std::string folder_suffix;
    };
    // An empty slug is derived from the title, and an empty title falls back to session. A slug
    // given by the caller is used as it stands, so My_Slug! keeps its capitals and its exclamation
    // mark.
    Case const cases[] = {
        { "Chart setup", "", "-chart-setup" },
        { "", "", "-session" },
        { "Chart setup", "My_Slug!", "-My_Slug!" },
    };
    for (auto const& c : cases) {
        test::TempDir dir;
        auto options = all_on(c.title);
        options.slug = c.slug;
        auto const folder = export_session_folder(three_step_record(), dir.path(), options, EXPORT_TIME);
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_TRUE(folder->filename().string().ends_with(c.folder_suffix)) << *folder;
    }
}

TEST(FolderExport, UnsafeSlugIsRefusedAndNothingLeavesTheDestination)
{
    // The string with a zero byte needs its length of 3 given, because built from the literal
    // alone it would end after the a and be a valid slug.
    for (std::string const& slug :
         std::vector<std::string> { "../escape", "a/b", "a\\b", std::string("a\0b", 3), ".." }) {
        test::TempDir dir;
        // The destination is a folder inside the temporary one, so anything written a level above
        // it would show up in the listing of the parent.
        auto const destination = dir / "dest";
        std::filesystem::create_directories(destination);
        auto options = all_on();
        options.slug = slug;
        auto const folder = export_session_folder(three_step_record(), destination, options, EXPORT_TIME);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message(), "invalid slug: " + slug);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string> { "dest" });
        // Refusal must come before any folder is made, the hidden working folder included.
        EXPECT_TRUE(names_in(destination).empty());
    }
}

// Exports that name the same folder (the same slug in the same second) each get a folder of their
// own, numbered from -2 on like the HTML pages, also when they run at the same time: no file is
// written by two of them.
TEST(FolderExport, ExportsInTheSameSecondEachGetAFolderOfTheirOwn)
{
    test::TempDir dir;
    auto const record = three_step_record();
    std::string const base = "korivane-" + format_local_time(EXPORT_TIME, "%Y%m%d-%H%M%S") + "-chart-setup";
    // An earlier export's folder is left as it was.
    std::filesystem::create_directories(dir / base / "steps");
    // The file has a content no export would write, so the check at the end can tell an untouched
    // file from an overwritten one.
    ASSERT_TRUE(write_whole_file(dir / base / "session.json", "earlier"));

    constexpr int AT_ONCE = 4;
    // Futures from std::async wait for their task when destroyed. They are declared after the
    // record and the directory, so even an early return from a failed assertion ends the exports
    // before those go away.
    std::vector<std::future<Result<std::filesystem::path>>> exports;
    for (int i = 0; i < AT_ONCE; ++i)
        exports.push_back(std::async(std::launch::async, [&] {
            return export_session_folder(record, dir.path(), all_on(), EXPORT_TIME);
        }));
    // Two exports that returned the same folder would collapse into one entry and fail the final
    // comparison.
    std::set<std::string> folders;
    for (auto& exported : exports) {
        auto const folder = exported.get();
        ASSERT_TRUE(folder) << folder.error().message();
        folders.insert(folder->filename().string());
        // Valid JSON and three pictures in each folder show that no export was left incomplete or
        // mixed with another.
        EXPECT_TRUE(json::Value::accept(read_text(*folder / "session.json"))) << *folder;
        EXPECT_EQ(names_in(*folder / "steps").size(), 3u) << *folder;
    }
    // The plain name is taken, so four exports get -2 to -5. Which export gets which number
    // depends on timing, hence the comparison as a set.
    EXPECT_EQ(folders, (std::set<std::string> { base + "-2", base + "-3", base + "-4", base + "-5" }));
    EXPECT_EQ(read_text(dir / base / "session.json"), "earlier");
    EXPECT_EQ(names_in(dir / base / "steps"), std::set<std::string> {});
}

TEST(FolderExport, CroppingToTheApplication)
{
    struct Case {
        AppCrop app;
        std::uint32_t width;
        std::uint32_t height;
        char const* what;
    };
    // The pictures are 64 by 48. In the clipped case 64 - 50 = 14 columns and 48 - 40 = 8 rows
    // remain, which is still cropped, while 7 rows are too few and leave the picture whole. With
    // an origin of -20 the crop moves to 0 and stays 40 by 40 instead of shrinking to the visible
    // 20 by 20.
    Case const cases[] = {
        { { 8, 4, 40, 30 }, 40, 30, "inside" },
        { { 50, 40, 100, 100 }, 14, 8, "past the right and bottom edges: clipped" },
        { { 0, 0, 40, 7 }, 64, 48, "7 rows high: uncropped" },
        { { 70, 0, 10, 10 }, 64, 48, "wholly outside: uncropped" },
        { { -20, -20, 40, 40 }, 40, 40, "a negative origin is raised to 0, the size kept" },
    };
    for (auto const& c : cases) {
        test::TempDir dir;
        ExportRecord record;
        auto step = pictured_step("Look");
        step.app_crop = c.app;
        record.turns.push_back(recorded_turn(1, UserInputKind::task, "t", { step }));
        auto options = all_on();
        options.crop_to_app = true;
        auto const folder = export_session_folder(record, dir.path(), options, EXPORT_TIME);
        ASSERT_TRUE(folder) << folder.error().message();
        // The clean copy is measured, which shows that cropping applies to it and not just to the
        // annotated one.
        auto const clean = read_png(*folder / "steps" / "01-look.png");
        EXPECT_EQ(clean.width, c.width) << c.what;
        EXPECT_EQ(clean.height, c.height) << c.what;
    }
}

TEST(FolderExport, ChoicesOfPictureSets)
{
    test::TempDir dir;
    auto record = three_step_record();
    // A step without a frame adds no picture, but it still counts in the numbering and gets a
    // heading.
    record.turns.back().steps.push_back(never_shown_step("Never shown"));
    ExportOptions clean_only;
    clean_only.save_clean = true;
    auto const folder = export_session_folder(record, dir.path(), clean_only, EXPORT_TIME);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(std::filesystem::exists(*folder / "steps-annotated"));
    EXPECT_EQ(names_in(*folder / "steps").size(), 3u);
    auto const md = read_text(*folder / "session.md");
    EXPECT_NE(md.find("](steps/01-open-insert.png)"), std::string::npos);
    EXPECT_NE(md.find("## 4. Never shown\n\n"), std::string::npos);
    // The page must end right after the heading: a step that was never shown gets neither a
    // picture link nor the note used for removed ones.
    EXPECT_TRUE(md.ends_with("## 4. Never shown\n\n"));

    // Default options choose neither clean nor annotated pictures, and that is refused with its
    // own message although the record has steps.
    ExportOptions nothing;
    auto const refused = export_session_folder(record, dir.path(), nothing, EXPORT_TIME);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), NOTHING_SELECTED);

    // Here the options are valid and the record is empty, so the other refusal is given.
    auto const empty = export_session_folder(ExportRecord {}, dir.path(), clean_only, EXPORT_TIME);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), NOTHING_TO_EXPORT);
}

TEST(FolderExport, PictureNamesGrowPastNinetyNine)
{
    // The index starts at 0 and the printed number at 1, padded to two digits: 8 gives 09, and 99
    // gives 100 without being cut. An instruction with no ASCII letters or digits is named
    // session.
    EXPECT_EQ(export_picture_name(0, "Open it"), "01-open-it.png");
    EXPECT_EQ(export_picture_name(8, "x"), "09-x.png");
    EXPECT_EQ(export_picture_name(99, "\xE6\x89\x93"), "100-session.png");
}

// A picture that does not decode fails the export, saying which file it would have become in the
// hidden folder the export is written into, and the pictures written before it go with that folder.
TEST(FolderExport, UndecodablePictureFailsNamingItsFileAndLeavesNothing)
{
    test::TempDir dir;
    ExportRecord record;
    auto bad = pictured_step("Bad");
    bad.frame = std::vector<std::uint8_t> { 'x', 'y' };
    // The good step comes first so that a picture has already been written when the second one
    // fails; the empty listing at the end then proves that it was removed.
    record.turns.push_back(recorded_turn(1, UserInputKind::task, "t", { pictured_step("Good"), bad }));
    auto const folder = export_session_folder(record, dir.path(), all_on(), EXPORT_TIME);
    ASSERT_FALSE(folder);
    // The working folder has the final name with a leading dot and .partial at the end. The error
    // names the path inside it because the rename to the final name has not happened yet.
    auto const name = ".korivane-" + format_local_time(EXPORT_TIME, "%Y%m%d-%H%M%S") + "-chart-setup.partial";
    EXPECT_EQ(folder.error().render(), "cannot write " + (dir / name / "steps" / "02-bad.png").string() +
                                           ": the recorded picture cannot be read: unsupported image format");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// An export given up by its waiter (its share stopped answering) goes no further and creates
// nothing once it notices; what was in the destination before stays.
TEST(FolderExport, AnExportGivenUpGoesNoFurther)
{
    test::TempDir dir;
    ASSERT_TRUE(write_whole_file(dir / "earlier.txt", "kept"));
    // The watch is abandoned before the export starts, so the result does not depend on timing:
    // the export has to notice it without creating anything.
    StallWatch watch(SystemClock::instance());
    ASSERT_TRUE(watch.abandon());
    auto const folder = export_session_folder(three_step_record(), dir.path(), all_on(), EXPORT_TIME, watch);
    ASSERT_FALSE(folder);
    // The listing includes hidden names, so a working folder left behind would be seen here too.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string> { "earlier.txt" });
}

} // namespace
} // namespace korivane
