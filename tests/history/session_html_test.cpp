#include <gtest/gtest.h>

#include "../support/session_ids.h"
#include "../support/temp_dir.h"
#include "gfx/png.h"
#include "history/session_html.h"
#include "session/session_files.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

Turn turn(std::string role, std::string content, std::optional<std::string> frame = std::nullopt)
{
    Turn t;
    t.role = std::move(role);
    t.content = std::move(content);
    t.timestamp = "2026-01-15T10:22:33Z";
    t.frame = std::move(frame);
    return t;
}

Session pictured_session()
{
    Session session;
    session.id = test::numbered_id(7);
    session.task_description = "Fix </script><b>\"this\"</b> & that";
    session.plan_outline = { "Open", "Edit", "Save" };
    session.plan_completed_count = 1;
    session.started_at = "2026-01-15T10:00:00Z";
    session.last_active_at = "2026-01-15T10:22:33Z";
    auto user = turn("user", "How?", "1.png");
    user.mark = StoredMark { PointerHit { { 4, 4, 8, 8 } }, 1.0f };
    session.conversation.push_back(user);
    session.conversation.push_back(turn("assistant", "Click <Edit>"));
    auto done = turn("user", "[User completed: \"Edit\"]", "2.png");
    done.clicked = "Edit";
    done.advanced_by = "next";
    session.conversation.push_back(done);
    session.conversation.push_back(turn("user", "[The user did not answer your question: x]"));
    session.conversation.push_back(turn("correction", "wrong", "3.png"));
    session.conversation.push_back(turn("assistant", "Sorry"));
    return session;
}

void store_picture(std::filesystem::path const& sessions_folder, Session const& session,
                   std::string const& name, Rgba colour)
{
    auto const png = encode_png_rgb(RgbaFrame::filled(32, 24, colour));
    ASSERT_TRUE(png);
    ASSERT_TRUE(store_frame(sessions_folder, session.id, name, *png));
}

TEST(HtmlEscape, EscapesTheFourCharactersOnce)
{
    EXPECT_EQ(html_escape("a & <b> \"c\" 'd' &amp;"), "a &amp; &lt;b&gt; &quot;c&quot; 'd' &amp;amp;");
}

TEST(HtmlPageName, DatePrefixSlugAndNumbering)
{
    std::vector<std::string> used;
    EXPECT_EQ(html_page_name("2026-01-15T10:22:33Z", "Make a chart", used), "2026-01-15-make-a-chart.html");
    EXPECT_EQ(html_page_name("2026-01-15T11:00:00Z", "Make a chart", used), "2026-01-15-make-a-chart-2.html");
    EXPECT_EQ(html_page_name("2026-01-15T12:00:00Z", "Make a chart", used), "2026-01-15-make-a-chart-3.html");
    EXPECT_EQ(html_page_name("2026-01-15", "\xE5\x9B\xBE", used), "2026-01-15-session.html");
    EXPECT_EQ(html_page_name("2026-01-15", "!!", used), "2026-01-15-session-2.html");
    EXPECT_EQ(html_page_name("2026", "x", used), "2026-x.html");
    // Stored text that is no date cannot steer the file name.
    EXPECT_EQ(html_page_name("../../etc/x", "y", used), "-----------y.html");
}

TEST(HtmlExport, TranscriptOrderAndEscaping)
{
    test::TempDir dir;
    auto const session = pictured_session();
    store_picture(dir.path(), session, "1.png", Rgba { 255, 0, 0, 255 });
    store_picture(dir.path(), session, "3.png", Rgba { 0, 0, 255, 255 });
    auto const page =
        render_session_html(session, session_frames_folder(dir.path(), session.id), 4, "2026-01-16 09:00");

    EXPECT_NE(page.find("<title>Fix &lt;/script&gt;&lt;b&gt;&quot;this&quot;&lt;/b&gt; &amp; that</title>\n"),
              std::string::npos);
    EXPECT_NE(
        page.find(
            "<section class=\"plan\"><h2>Plan</h2><ol><li>\xE2\x9C\x93 Open</li><li>Edit</li><li>Save</li>"
            "</ol></section>\n"),
        std::string::npos);
    // The user's picture follows the answer to it and carries it as caption; a missing file gives no
    // figure; a correction's picture follows its own line.
    auto const user = page.find("<p class=\"you\">How?</p>");
    auto const answer = page.find("<div class=\"ai\">Click &lt;Edit&gt;</div>\n<figure data-frame=\"1.png\"");
    ASSERT_NE(user, std::string::npos);
    ASSERT_NE(answer, std::string::npos);
    EXPECT_LT(user, answer);
    EXPECT_NE(page.find("<figcaption>Click &lt;Edit&gt;</figcaption></figure>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"done\">\xE2\x9C\x93 Completed \xE2\x80\x94 clicked Edit</p>\n"
                        "<p class=\"done\">Question skipped \xE2\x80\x94 Next pressed</p>\n"),
              std::string::npos);
    EXPECT_EQ(page.find("data-frame=\"2.png\""), std::string::npos);
    EXPECT_NE(page.find("<p class=\"note\">correction \xC2\xB7 wrong</p>\n<figure data-frame=\"3.png\""),
              std::string::npos);
    // The JSON holds no "</script>": only the closing tag of its own element.
    auto const script = page.find("id=\"korivane-session\">");
    ASSERT_NE(script, std::string::npos);
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
    EXPECT_NE(page.find("\\u003c/script>", script), std::string::npos);
    EXPECT_TRUE(page.ends_with("</script>\n</html>\n"));
}

TEST(HtmlExport, FrameNameThatLeavesItsFolderIsNeitherReadNorWritten)
{
    test::TempDir dir;
    auto session = pictured_session();
    session.conversation[0].frame = "../../secret.png";
    auto const frames = session_frames_folder(dir.path(), session.id);
    std::filesystem::create_directories(frames);
    auto const png = encode_png_rgb(RgbaFrame::filled(8, 8, Rgba { 1, 2, 3, 255 }));
    ASSERT_TRUE(write_whole_file(dir / "secret.png", std::string(png->begin(), png->end())));
    auto const page = render_session_html(session, frames, 4, "t");
    EXPECT_EQ(page.find("<figure data-frame=\"../"), std::string::npos);
}

TEST(HtmlExport, ExportThenImportGivesTheSessionBack)
{
    test::TempDir sessions;
    test::TempDir out;
    auto const session = pictured_session();
    store_picture(sessions.path(), session, "1.png", Rgba { 255, 0, 0, 255 });
    store_picture(sessions.path(), session, "3.png", Rgba { 0, 0, 255, 255 });
    auto second = pictured_session();
    second.id = test::numbered_id(8);
    auto const count = write_html_export(out.path(), { session, second }, sessions.path(), 4, SystemTime {});
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2u);
    auto const index = read_file_if_exists(out / "index.html");
    ASSERT_TRUE(index && *index);
    EXPECT_NE((*index)->find("<li><a href=\"2026-01-15-fix-script-b-this-b-that.html\">"), std::string::npos);
    EXPECT_NE((*index)->find("<li><a href=\"2026-01-15-fix-script-b-this-b-that-2.html\">"),
              std::string::npos);

    auto const page = read_file_if_exists(out / "2026-01-15-fix-script-b-this-b-that.html");
    ASSERT_TRUE(page && *page);
    auto const imported = import_session_html(**page);
    ASSERT_TRUE(imported);
    auto expected = session;
    for (auto& t : expected.conversation) {
        t.frame.reset();
        t.mark.reset();
    }
    EXPECT_EQ(imported->session, expected);
    ASSERT_EQ(imported->pictures.size(), 2u);
    EXPECT_EQ(imported->pictures[0].turn, 0u);
    EXPECT_EQ(imported->pictures[1].turn, 4u);
    EXPECT_TRUE(base64_decode(imported->pictures[0].jpeg_base64));
}

TEST(HtmlImport, CraftedPages)
{
    auto const session = pictured_session();
    std::string json;
    for (char const c : serialize_session(session))
        json += c == '<' ? std::string("\\u003c") : std::string(1, c);
    std::string const head =
        "<script type=\"application/json\" id=\"korivane-session\">" + json + "</script>";
    std::string const good = base64_encode(std::string("picture bytes"));
    auto figure = [](std::string const& name, std::string const& data) {
        return "<figure data-frame=\"" + name + "\" data-ext=\"jpeg\"><img src=\"data:image/jpeg;base64," +
               data + "\"></figure>";
    };

    EXPECT_FALSE(import_session_html("<html>nothing here</html>"));
    EXPECT_FALSE(import_session_html("<script id=\"korivane-session\">" + json));
    EXPECT_FALSE(import_session_html("<script id=\"korivane-session\">{\"id\":1}</script>"));

    log::CaptureScope logs;
    auto const imported =
        import_session_html(figure("1.png", "cGljdHVyZSBi eXRlcw==") + figure("a..png", good) +
                            figure(std::string(61, 'x') + ".png", good) + figure("3.png", good) +
                            figure("3.png", base64_encode(std::string("second"))) + head);
    ASSERT_TRUE(imported);
    // Base64 with a blank is no picture; the names with ".." or 65 bytes are refused; the first of two
    // figures of one name wins.
    ASSERT_EQ(imported->pictures.size(), 1u);
    EXPECT_EQ(imported->pictures[0], (SessionPicture { 4, good }));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[sessions] import: refusing a picture named \"a..png\""));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[sessions] import: refusing a picture named \"" +
                                                    std::string(61, 'x') + ".png\""));
}

} // namespace
} // namespace korivane
