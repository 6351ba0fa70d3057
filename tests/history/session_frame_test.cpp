/*
 * Checks the steps that turn one stored picture into a reply: the session id and frame name are
 * vetted, the mark is looked up in the session file, and the PNG comes back as a base64 JPEG,
 * scaled down or full. The thumbnail test reads the JPEG's size and quality back with
 * ImageMagick's identify, so that program must be installed.
 */
#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "../support/temp_dir.h"
#include "gfx/png.h"
#include "history/session_frame.h"
#include "session/session_files.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace korivane {
namespace {

TEST(SessionFrameArguments, FollowTheRules)
{
    struct Case {
        std::string session_id;
        std::string frame;
        std::string error; // empty: accepted
    };
    // Ids may hold hex digits of either case and hyphens, which is why xyz is refused. A frame
    // name must end in .png, hold no slash and no two dots in a row, and have at most 64 bytes: 60
    // + 4 passes, 61 + 4 does not.
    Case const cases[] = {
        { "abc", "1.png", "" },
        { "0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d", "12.png", "" },
        { "ABC-def", "a_b-c.d.png", "" },
        { "", "1.png", "not a session id" },
        { "ab.c", "1.png", "not a session id" },
        { "ab/c", "1.png", "not a session id" },
        { "xyz", "1.png", "not a session id" },
        { "abc", "1.jpg", "not a frame name" },
        { "abc", "a/1.png", "not a frame name" },
        { "abc", "a..1.png", "not a frame name" },
        { "abc", std::string(61, 'a') + ".png", "not a frame name" },
        { "abc", std::string(60, 'a') + ".png", "" },
        { "abc", ".png", "" },
    };
    for (auto const& c : cases) {
        auto result = check_session_id(c.session_id);
        // The frame is looked at after the id has passed. Rows with a bad id have a good frame
        // name and the reverse, so each refusal has one cause.
        if (result)
            result = check_frame_name(c.frame);
        EXPECT_EQ(result ? std::string() : result.error().message(), c.error)
            << c.session_id << " " << c.frame;
    }
}

// The zeros stay when identify prints nothing readable. No case expects a zero, so a failed run
// shows as a mismatch.
struct Identified {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quality = 0;
};

Identified identify(std::string const& base64, test::TempDir const& dir)
{
    auto const bytes = base64_decode(base64);
    EXPECT_TRUE(bytes);
    auto const path = dir / "picture.jpg";
    EXPECT_TRUE(write_whole_file(path, std::string(bytes->begin(), bytes->end())));
    auto const out = testing::run_command({ "identify", "-format", "%w %h %Q", path.string() });
    Identified found;
    std::sscanf(out.output.c_str(), "%u %u %d", &found.width, &found.height, &found.quality);
    return found;
}

TEST(SessionFrame, ThumbnailsAndFullPicturesAsImageMagickSeesThem)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool thumb;
        std::uint32_t out_width;
        std::uint32_t out_height;
        int quality;
    };
    // A thumbnail is fitted into 160 × 90 with its proportions kept: 1000 × 1000 is bound by the
    // height and becomes 90 × 90, while 100 × 50 is enlarged by 1.6 to 160 × 80. The full picture
    // keeps its size and gets the higher quality.
    Case const cases[] = {
        { 1600, 900, true, 160, 90, 40 }, { 1000, 1000, true, 90, 90, 40 },  { 100, 50, true, 160, 80, 40 },
        { 160, 90, true, 160, 90, 40 },   { 300, 200, false, 300, 200, 75 },
    };
    test::TempDir dir;
    for (auto const& c : cases) {
        auto const png = encode_png_rgb(RgbaFrame::filled(c.width, c.height, Rgba { 90, 120, 30, 255 }));
        ASSERT_TRUE(png);
        auto const reply = session_frame_base64(*png, std::nullopt, 4, c.thumb);
        ASSERT_TRUE(reply);
        auto const found = identify(*reply, dir);
        EXPECT_EQ(found.width, c.out_width) << c.width << "x" << c.height;
        EXPECT_EQ(found.height, c.out_height) << c.width << "x" << c.height;
        EXPECT_EQ(found.quality, c.quality);
    }
}

TEST(SessionFrame, MarkComesFromTheSessionFileAndFailsSoftly)
{
    test::TempDir dir;
    std::string const id = "0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d";
    EXPECT_EQ(find_frame_mark(dir.path(), id, "1.png"), std::nullopt);
    // A broken session file gives the same answer as a missing one: no mark, and no error for the
    // caller.
    ASSERT_TRUE(write_whole_file(dir / (id + ".json"), "{ not json"));
    EXPECT_EQ(find_frame_mark(dir.path(), id, "1.png"), std::nullopt);
    ASSERT_TRUE(write_whole_file(
        dir / (id + ".json"),
        R"({"id":")" + id +
            R"(","task_description":"t","conversation":[)"
            R"({"role":"user","content":"a","timestamp":"x","frame":"1.png"},)"
            R"({"role":"user","content":"b","timestamp":"x","frame":"2.png","mark":{"pointer":{"state":"hit","rect":[1,2,3,4]},"mark_scale":1.5}},)"
            R"({"role":"user","content":"c","timestamp":"x","frame":"2.png","mark":{"pointer":{"state":"miss"},"mark_scale":1.0}}],)"
            R"("started_at":"2026-01-01T00:00:00Z","last_active_at":"2026-01-01T00:00:00Z"})"));
    EXPECT_EQ(find_frame_mark(dir.path(), id, "1.png"), std::nullopt);
    // Two turns name 2.png; the hit of the earlier one is expected, not the miss of the later.
    auto const mark = find_frame_mark(dir.path(), id, "2.png");
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->pointer, PointerState(PointerHit { { 1, 2, 3, 4 } }));
    EXPECT_EQ(mark->mark_scale, 1.5f);
}

TEST(SessionFrame, UndecodablePictureIsAnError)
{
    // Unlike a missing mark, this failure reaches the caller, since without a decoded picture
    // there is nothing to send.
    std::vector<std::uint8_t> const junk { 1, 2, 3 };
    EXPECT_FALSE(session_frame_base64(junk, std::nullopt, 4, true));
}

} // namespace
} // namespace korivane
