/*
 * Exports sessions as HTML pages and reads such pages back. A page carries the session as JSON in
 * a script element, the transcript as HTML and the pictures as base64 figures; import rebuilds the
 * session from the JSON and links turns to figures by frame name. Most tests start from
 * pictured_session and store the pictures they need before exporting, since a picture without a
 * file gives no figure. The import tests at the end assemble pages by hand, to reach refusals and
 * duplicate figures.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Tests below count on these positions: turn 0 names 1.png and has a mark, turn 2 names 2.png,
// turn 4 is a correction with 3.png. A turn added or moved changes the indexes they expect. The
// task holds a closing script tag, quotes and an ampersand, so it exercises the escaping in the
// title and the JSON as well as the slug of the file name.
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

// A failed ASSERT leaves this helper but not the test that called it, which then runs on without
// the picture.
void store_picture(std::filesystem::path const& sessions_folder, Session const& session,
                   std::string const& name, Rgba colour)
{
    auto const png = encode_png_rgb(RgbaFrame::filled(32, 24, colour));
    ASSERT_TRUE(png);
    ASSERT_TRUE(store_frame(sessions_folder, session.id, name, *png));
}

TEST(HtmlEscape, EscapesTheFourCharactersOnce)
{
    // The apostrophe stays as it is. The ampersand of text that already looks escaped is escaped
    // like any other, so a browser shows the stored text unchanged.
    EXPECT_EQ(html_escape("a & <b> \"c\" 'd' &amp;"), "a &amp; &lt;b&gt; &quot;c&quot; 'd' &amp;amp;");
}

TEST(HtmlPageName, DatePrefixSlugAndNumbering)
{
    // The calls below share this list and each adds its name, so their order decides the numbers:
    // the second use of a name gets -2, the third -3. The Chinese title and the one of punctuation
    // both leave an empty slug and fall back to session, so they collide as well.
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
    // 2.png is not stored although turn 2 names it; the check below that its figure is absent
    // depends on that.
    store_picture(dir.path(), session, "1.png", Rgba { 255, 0, 0, 255 });
    store_picture(dir.path(), session, "3.png", Rgba { 0, 0, 255, 255 });
    auto const page =
        render_session_html(session, session_frames_folder(dir.path(), session.id), 4, "2026-01-16 09:00");

    EXPECT_NE(page.find("<title>Fix &lt;/script&gt;&lt;b&gt;&quot;this&quot;&lt;/b&gt; &amp; that</title>\n"),
              std::string::npos);
    // plan_completed_count is 1, so the first step alone carries the tick.
    EXPECT_NE(
        page.find(
            "<section class=\"plan\"><h2>Plan</h2><ol><li>\xE2\x9C\x93 Open</li><li>Edit</li><li>Save</li>"
            "</ol></section>\n"),
        std::string::npos);
    // The user's picture follows the answer to it and carries it as caption; a missing file gives no
    // figure; a correction's picture follows its own line.
    auto const user = page.find("<p class=\"you\">How?</p>");
    // Answer and figure stand in one search string, so this checks that they are adjacent as well
    // as present.
    auto const answer = page.find("<div class=\"ai\">Click &lt;Edit&gt;</div>\n<figure data-frame=\"1.png\"");
    ASSERT_NE(user, std::string::npos);
    ASSERT_NE(answer, std::string::npos);
    EXPECT_LT(user, answer);
    EXPECT_NE(page.find("<figcaption>Click &lt;Edit&gt;</figcaption></figure>"), std::string::npos);
    // These lines come from turns 2 and 3, whose bracketed contents are replaced by a status text.
    // The first also takes up the clicked field.
    EXPECT_NE(page.find("<p class=\"done\">\xE2\x9C\x93 Completed \xE2\x80\x94 clicked Edit</p>\n"
                        "<p class=\"done\">Question skipped \xE2\x80\x94 Next pressed</p>\n"),
              std::string::npos);
    EXPECT_EQ(page.find("data-frame=\"2.png\""), std::string::npos);
    EXPECT_NE(page.find("<p class=\"note\">correction \xC2\xB7 wrong</p>\n<figure data-frame=\"3.png\""),
              std::string::npos);
    // The JSON holds no "</script>": only the closing tag of its own element.
    auto const script = page.find("id=\"korivane-session\">");
    ASSERT_NE(script, std::string::npos);
    // Equal first and last positions mean a single occurrence. The tag in the task must therefore
    // be escaped in the JSON, or a browser would end the element in the middle of the data; a JSON
    // parser turns the escape back into the bracket.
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
    // POSIX systems resolve .. through folders that exist, so without this one the read would fail
    // by itself and the test would pass for the wrong reason. The file outside is a real picture
    // for the same reason.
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
    // The same day and task under another id, so the second page has to take the -2 name instead
    // of replacing the first.
    auto second = pictured_session();
    second.id = test::numbered_id(8);
    auto const count = write_html_export(out.path(), { session, second }, sessions.path(), 4, SystemTime {});
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2u);
    auto const index = read_file_if_exists(out / "index.html");
    ASSERT_TRUE(index && *index);
    // In the slug, letters are lowered and a run of other characters shrinks to one hyphen, so the
    // tags and quotes of the task leave just their words.
    EXPECT_NE((*index)->find("<li><a href=\"2026-01-15-fix-script-b-this-b-that.html\">"), std::string::npos);
    EXPECT_NE((*index)->find("<li><a href=\"2026-01-15-fix-script-b-this-b-that-2.html\">"),
              std::string::npos);

    auto const page = read_file_if_exists(out / "2026-01-15-fix-script-b-this-b-that.html");
    ASSERT_TRUE(page && *page);
    auto const imported = import_session_html(**page);
    ASSERT_TRUE(imported);
    // Import returns the pictures apart from the session and takes frame and mark off the turns;
    // all other fields must survive the round trip.
    auto expected = session;
    for (auto& t : expected.conversation) {
        t.frame.reset();
        t.mark.reset();
    }
    EXPECT_EQ(imported->session, expected);
    // Each entry pairs a turn with an index into figures: turn 0 shows figure 0 and turn 4 shows
    // figure 1. Turn 2 has no entry because its picture was not stored.
    EXPECT_EQ(imported->pictures, (std::vector<TurnPicture> { { 0, 0 }, { 4, 1 } }));
    ASSERT_EQ(imported->figures.size(), 2u);
    EXPECT_TRUE(base64_decode(imported->figures[0]));
    // Opened, the page takes less room than on disk.
    EXPECT_LT(opened_session_reply(*imported).size(), (*page)->size());
}

// Something else at a page's name is no page of that session: it stays, and the page takes the
// next name. A failed write says which file it was.
TEST(HtmlExport, FailuresNameTheFileAndNothingElseIsReplaced)
{
    test::TempDir sessions;
    auto const session = pictured_session();
    {
        test::TempDir out;
        std::filesystem::create_directories(out / "2026-01-15-fix-script-b-this-b-that.html");
        auto const written = write_html_export(out.path(), { session }, sessions.path(), 4, SystemTime {});
        ASSERT_TRUE(written) << written.error().render();
        EXPECT_TRUE(std::filesystem::is_directory(out / "2026-01-15-fix-script-b-this-b-that.html"));
        EXPECT_TRUE(std::filesystem::is_regular_file(out / "2026-01-15-fix-script-b-this-b-that-2.html"));
    }
    test::TempDir out;
    // A folder where the index should go: the write fails, and no temporary file stays.
    std::filesystem::create_directories(out / "index.html");
    auto const written = write_html_export(out.path(), { session }, sessions.path(), 4, SystemTime {});
    ASSERT_FALSE(written);
    // The last part is the system's message for EISDIR, so the error has to keep the cause of the
    // failed write.
    EXPECT_EQ(written.error().render(), "cannot write " + (out / "index.html").string() + ": Is a directory");
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(out.path()))
        names.insert(entry.path().filename().string());
    // The page stays although the export as a whole failed. A leftover temporary file would show
    // up as a third name.
    EXPECT_EQ(names, (std::set<std::string> { "2026-01-15-fix-script-b-this-b-that.html", "index.html" }));
}

// In JSON an angle bracket can stand inside strings alone, where this escape is valid, so parsing
// gives back the same session while the text can no longer close the script element.
std::string embedded_json(Session const& session)
{
    std::string json;
    for (char const c : serialize_session(session))
        json += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return json;
}

std::string session_script(Session const& session)
{
    return "<script type=\"application/json\" id=\"korivane-session\">" + embedded_json(session) +
           "</script>";
}

// The name goes into the attribute as given, which lets a test pass in names that import must
// refuse.
std::string figure(std::string const& name, std::string const& data)
{
    return "<figure data-frame=\"" + name + "\" data-ext=\"jpeg\"><img src=\"data:image/jpeg;base64," + data +
           "\"></figure>";
}

TEST(HtmlImport, CraftedPages)
{
    auto const session = pictured_session();
    std::string const json = embedded_json(session);
    std::string const head = session_script(session);
    std::string const good = base64_encode(std::string("picture bytes"));

    // The three fail at different stages: no session element, an element that is not closed, and
    // JSON that is no session. The explicit std::string makes the braces a list of strings, which
    // lives as long as the loop.
    for (std::string const& not_a_page :
         { std::string("<html>nothing here</html>"), "<script id=\"korivane-session\">" + json,
           std::string("<script id=\"korivane-session\">{\"id\":1}</script>") }) {
        auto const refused = import_session_html(not_a_page);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<NotASessionPage>());
        EXPECT_EQ(refused.error().render(), "that file is not a Korivane session");
    }

    log::CaptureScope logs;
    // The figures stand before the script here and after it in the next test, so import must not
    // depend on that order.
    auto const imported =
        import_session_html(figure("1.png", "cGljdHVyZSBi eXRlcw==") + figure("a..png", good) +
                            figure(std::string(61, 'x') + ".png", good) + figure("3.png", good) +
                            figure("3.png", base64_encode(std::string("second"))) + head);
    ASSERT_TRUE(imported);
    // Base64 with a blank is no picture; the names with ".." or 65 bytes are refused; the first of two
    // figures of one name wins.
    EXPECT_EQ(imported->pictures, (std::vector<TurnPicture> { { 4, 0 } }));
    // Indexes count the kept figures: the one for 1.png was dropped, so 3.png becomes figure 0 and
    // turn 0 has no picture.
    EXPECT_EQ(imported->figures, (std::vector<std::string> { good }));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[sessions] import: refusing a picture named \"a..png\""));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[sessions] import: refusing a picture named \"" +
                                                    std::string(61, 'x') + ".png\""));
}

// Turns that name one figure: the figure is read and kept once, the reply repeats it for every
// turn that names it, and a page whose reply would pass the bound is refused rather than opened.
TEST(HtmlImport, AFigureNamedByManyTurnsIsKeptOnceAndTheReplyIsBounded)
{
    // 3000 bytes make 4000 base64 characters, so the pictures outweigh the rest of a small page
    // and their repetition decides whether the bound is passed.
    std::string const picture = base64_encode(std::string(3000, 'p'));
    struct Case {
        char const* name;
        std::vector<std::string> frames;  // one turn per entry, naming that frame
        std::vector<std::string> figures; // the page's figures, all with the same picture
        bool opens;
        // Stays 0 for the refused case, where the loop moves on before it is compared.
        std::size_t kept_figures = 0;
    };
    // One figure on two turns makes a reply of about 2 × 4000 characters plus the session, within
    // twice a page of 4000 plus session and markup. Forty turns need 160000 characters from a page
    // that carries the picture once, far past the bound.
    std::vector<Case> const cases {
        { "each turn its own figure", { "0.png", "2.png", "4.png" }, { "0.png", "2.png", "4.png" }, true, 3 },
        // An older program gave a correction and a later follow-up one name; its page carries the
        // figure for each of the two turns.
        { "two turns of one name, carried twice",
          { "0.png", "2.png", "2.png" },
          { "0.png", "2.png", "2.png" },
          true,
          2 },
        { "one figure shown on a page's two turns", { "1.png", "1.png" }, { "1.png" }, true, 1 },
        { "one figure named from many turns", std::vector<std::string>(40, "1.png"), { "1.png" }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = pictured_session();
        // With the prepared turns gone, turn i names c.frames[i], which the index checks at the
        // end rely on.
        session.conversation.clear();
        for (auto const& frame : c.frames)
            session.conversation.push_back(turn("user", "Next", frame));
        std::string page = session_script(session);
        for (auto const& name : c.figures)
            page += figure(name, picture);

        log::CaptureScope logs;
        auto const imported = import_session_html(page);
        if (!c.opens) {
            ASSERT_FALSE(imported);
            // The page does hold a session, so this refusal must be of another kind than the one
            // for a foreign file.
            EXPECT_FALSE(imported.error().is<NotASessionPage>());
            EXPECT_EQ(
                imported.error().render(),
                "that session file cannot be opened: it shows its pictures on so many turns that opening "
                "it would take more than 2 times the file's size");
            auto const lines = logs.lines();
            // The byte count varies with the serialized session, so it is taken from the page
            // itself, and what follows it in the log line is left open.
            std::string const warned =
                "[sessions] import: a page of " + std::to_string(page.size()) + " bytes";
            EXPECT_TRUE(std::ranges::any_of(lines, [&](log::CapturedLine const& line) {
                return line.level == log::Level::warn && line.text.starts_with(warned);
            }));
            continue;
        }
        ASSERT_TRUE(imported) << imported.error().render();
        // Figures are kept once per name, with their base64 text as it stood in the page: 2.png,
        // carried twice, gives one entry.
        EXPECT_EQ(imported->figures, std::vector<std::string>(c.kept_figures, picture));
        auto const reply_text = opened_session_reply(*imported);
        // The bound is checked on the whole reply, with the session and the JSON syntax around the
        // pictures, not on the pictures alone.
        EXPECT_LE(reply_text.size(), IMPORT_REPLY_FACTOR * page.size());
        // The form the panel reads: every turn that names a figure has it, in turn order.
        auto const reply = nlohmann::json::parse(reply_text);
        EXPECT_EQ(reply.at("session"), nlohmann::json::parse(serialize_session(imported->session)));
        ASSERT_EQ(reply.at("pictures").size(), c.frames.size());
        // Here the picture is repeated for each turn though figures holds it once, which is how a
        // reply can outgrow its page.
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(reply["pictures"][i]["turn"], i);
            EXPECT_EQ(reply["pictures"][i]["jpeg_base64"], picture);
            // The two keys are turn and jpeg_base64, so a further field added to an entry fails
            // here.
            EXPECT_EQ(reply["pictures"][i].size(), 2u);
        }
    }
}

} // namespace
} // namespace korivane
