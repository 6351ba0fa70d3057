// Whatever `guide.md` the reader accepts, and whatever names the learning puts into a guide, must
// come back the same after the program writes the guide: a note lost or changed on a write is a
// user's learned note lost without any edit.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "packs/learned_guide.h"
#include "support/learned_guide_samples.h"
#include "support/temp_dir.h"
#include "util/unicode.h"

namespace korivane {
namespace {

// What a guide holds, as compared across a round trip (the pattern by its source text).
struct GuideFields {
    std::string app;
    std::optional<std::string> exe;
    std::optional<std::string> pattern;
    std::vector<LearnedNote> notes;

    // Compares all members, so a field added here becomes part of each round trip, provided
    // fields_of and PrintTo are extended with it.
    bool operator==(GuideFields const&) const = default;
};

// Leaves out the guide's path, which is handed to the parser and is not part of the written text.
GuideFields fields_of(LearnedGuide const& guide)
{
    std::optional<std::string> pattern;
    if (guide.window_title_pattern)
        pattern = guide.window_title_pattern->pattern();
    return { guide.app, guide.exe, pattern, guide.notes };
}

// Every character outside printable ASCII shown by its number, so a failure shows which one it was.
std::string visible(std::string_view text)
{
    std::string out;
    for (char32_t const c : unicode::code_points(text)) {
        if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else
            out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(c));
    }
    return out;
}

// GoogleTest finds this by its name and argument type when a comparison fails, so it has to stay
// in the namespace of GuideFields. Texts go through visible(), since two guides may differ only in
// a character that does not show.
void PrintTo(GuideFields const& guide, std::ostream* out)
{
    *out << "app=" << visible(guide.app) << " exe=" << (guide.exe ? visible(*guide.exe) : "(none)")
         << " pattern=" << (guide.pattern ? visible(*guide.pattern) : "(none)") << " notes:";
    for (auto const& note : guide.notes) {
        *out << "\n  [" << visible(note.heading) << "] when={";
        for (auto const& entry : note.when)
            *out << visible(entry) << ";";
        *out << "} names={";
        for (auto const& name : note.names)
            *out << visible(name) << ";";
        *out << "} text=" << visible(note.text) << " status#" << note.status.index();
        // A status that is neither confirmed nor withheld shows only its index in the variant.
        if (auto const* confirmed = std::get_if<ConfirmedStatus>(&note.status))
            *out << "(" << confirmed->count << "," << visible(confirmed->last) << ","
                 << visible(confirmed->app) << ")";
        if (auto const* withheld = std::get_if<WithheldStatus>(&note.status))
            *out << "(" << visible(withheld->since) << "," << withheld->sessions << ","
                 << visible(withheld->app) << "," << visible(withheld->reason) << ")";
    }
}

// Writes the guide and reads the text back; fails the test when the text is no guide at all.
GuideFields written_and_read(LearnedGuide const& guide)
{
    auto const text = render_guide_md(guide);
    // The path is passed back in because the text does not hold it.
    auto const back = parse_guide_md(text, guide.path);
    EXPECT_TRUE(back.has_value()) << visible(text);
    // An empty result keeps the caller going to its own comparison instead of reading a guide that
    // is not there. EXPECT is used above because ASSERT works only in functions that return
    // nothing.
    return back ? fields_of(*back) : GuideFields {};
}

// The first reading of a text is what the round trip is measured against, so a text that is
// refused already fails here.
LearnedGuide read_from(std::string_view text)
{
    auto guide = parse_guide_md(text, "/learned/app/guide.md");
    EXPECT_TRUE(guide.has_value()) << visible(text);
    return guide.value_or(LearnedGuide {});
}

LearnedGuide guide_with_note(LearnedNote note)
{
    auto guide = new_learned_guide("App", "app", "/learned/app/guide.md");
    guide.notes.push_back(std::move(note));
    return guide;
}

// Builds a note for a menu path: the last name is the heading and the joined names are the text.
// "View" and "## Tools" give the heading "## Tools" and the text "View > ## Tools." The list must
// not be empty, as its first and last names are taken unchecked.
LearnedNote learned_note(std::vector<std::string> names)
{
    LearnedNote note;
    note.heading = names.back();
    note.names = names;
    note.when = { "tools" };
    note.text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i)
        note.text += " > " + names[i];
    note.text += ".";
    note.status = ConfirmedStatus { 1, "2026-01-02", "1.0.0.0" };
    return note;
}

TEST(LearnedGuideRoundTrip, NamesThatLookLikeTheFilesStructureComeBack)
{
    auto withheld_with_break = learned_note({ "File", "Save As" });
    // The reason carries a line break, which would end the status line early if it were written as
    // it stands.
    withheld_with_break.status = WithheldStatus { "2026-01-05", 1, "", "\"Save\nAs\" not on screen" };
    auto with_comma = learned_note({ "Edit", "Paste" });
    // Puts commas, and even the word that introduces the reason, inside single values, where they
    // look like the separators of the status line.
    with_comma.status = WithheldStatus { "2026-01-05, reason x", 1, "1, 2", "r" };

    struct Case {
        std::string_view what;
        LearnedGuide guide;
    };
    // The place of a name in the path decides what it can be mistaken for. As the first name, "##
    // Tools" opens the text line and looks like a heading; as the last, it becomes the heading
    // itself. "status: on" gives the text "status: on > Apply.", which looks like a field line.
    // The cases made with read_from start from a file instead, so their characters have passed the
    // reader once already.
    std::vector<Case> const cases {
        { "a control named ## Tools opens the path",
          guide_with_note(learned_note({ "## Tools", "Options" })) },
        { "a control named ## Tools ends the path", guide_with_note(learned_note({ "View", "## Tools" })) },
        { "a control named like a field line", guide_with_note(learned_note({ "status: on", "Apply" })) },
        { "a control named like another field line",
          guide_with_note(learned_note({ "names: all", "Sort" })) },
        { "a control whose name holds the path separator",
          guide_with_note(learned_note({ "Wizard", "Next >" })) },
        { "a control whose name keeps its blanks", guide_with_note(learned_note({ " Bold", "Italic " })) },
        { "a reason that holds a line break", guide_with_note(withheld_with_break) },
        { "status values that hold commas", guide_with_note(with_comma) },
        { "a bare CR in the title pattern", read_from("---\nexe: a\nwindow_title_pattern: Book\r1\n---\n") },
        { "U+0085 in the title pattern", read_from("---\nexe: a\nwindow_title_pattern: Book\u00851\n---\n") },
        { "U+2028 in the title pattern", read_from("---\nexe: a\nwindow_title_pattern: Book\u20281\n---\n") },
        { "U+2029 in the title pattern", read_from("---\nexe: a\nwindow_title_pattern: Book\u20291\n---\n") },
        { "a line separator in the app name", read_from("---\napp: Big\u2028Sheet\nexe: a\n---\n") },
        { "a bare CR in a name", read_from("---\nexe: a\n---\n## Go\nnames: A\rB > Go\nA > Go.\n") },
        { "a heading written as ##  ## Save", read_from("---\nexe: a\n---\n##  ## Save\nFile > Save.\n") },
        { "a pattern's backslashes beside a line break",
          read_from("---\nexe: a\nwindow_title_pattern: \\.xlsx\\n\\\\\r\\u{41}$\n---\n") },
    };
    // Compares with the guide's own fields and not with a fixed text, so the form of the file
    // stays open here.
    for (auto const& c : cases)
        EXPECT_EQ(written_and_read(c.guide), fields_of(c.guide)) << c.what;
}

TEST(LearnedGuideRoundTrip, ANameThatIsNotUtf8LeavesTheFileReadable)
{
    test::TempDir dir;
    // The byte ff cannot occur in UTF-8, and the c3 in the name below opens a two-byte character
    // that never ends. Each comes back as one U+FFFD: the guide is not the same afterwards, but it
    // can be read.
    auto guide = new_learned_guide("App\xff", "app", dir / "app" / "guide.md");
    guide.notes.push_back(learned_note({ "Format", "Cells\xc3" }));
    ASSERT_TRUE(write_guide_md(guide));
    auto const back = read_guide_file(guide.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->app, "App\uFFFD");
    // Stops here when the count is wrong, because the next line reads the first note.
    ASSERT_EQ(back->notes.size(), 1u);
    EXPECT_EQ(back->notes[0].names, (std::vector<std::string> { "Format", "Cells\uFFFD" }));
}

TEST(LearnedGuideRoundTrip, EscapedValuesStayReadable)
{
    auto guide = new_learned_guide("Line\nApp", "app", "/x/guide.md");
    // Only the line separator is escaped on writing. The backslash before the dot belongs to the
    // pattern and stays single.
    guide.window_title_pattern = Regex::fixed("\\.xlsx\u2028$");
    LearnedNote note;
    // The leading ## is written with a backslash in front, so that the line does not read as a
    // heading inside a heading, and CR and LF become \r and \n.
    note.heading = "## Save\r\nAs";
    note.when = { "save\u2028as" };
    // The > at the end of the second name is escaped, or it would read as the separator between
    // two names.
    note.names = { "File\u0085Menu", "Save\u2029As >" };
    note.text = "when: File Menu > Save As.\nthen more ";
    note.status = ConfirmedStatus { 1, "2026-01-01", "" };
    guide.notes.push_back(note);
    auto const text = render_guide_md(guide);
    // Fixes the written form to the letter, including the place of the escapes line at the end of
    // the header. Files already on users' disks have this form, so a change here needs a reader
    // that still takes it.
    EXPECT_EQ(
        text,
        "---\napp: Line\\nApp\nexe: app\nwindow_title_pattern: \\.xlsx\\u{2028}$\nescapes: backslash\n"
        "---\n## \\## Save\\r\\nAs\nwhen: save\\u{2028}as\nnames: File\\u{85}Menu > Save\\u{2029}As \\>\n"
        "status: confirmed 1, last 2026-01-01\nwhen\\: File Menu > Save As.\\nthen more\\u{20}\n");
    EXPECT_EQ(written_and_read(guide), fields_of(guide));
}

TEST(LearnedGuideRoundTrip, FilesWithoutTheEscapesLineReadAsBefore)
{
    // Backslashes in a file that does not declare escapes are plain characters, as they always were.
    auto const old = read_from("---\napp: C:\\new\nexe: a\nwindow_title_pattern: \\.xlsx\\u{41}\\\\$\n---\n"
                               "## \\## Save\nwhen: a\\, b\nnames: A\\> B > C\nwhen\\: x\n");
    EXPECT_EQ(old.app, "C:\\new");
    EXPECT_EQ(old.window_title_pattern->pattern(), "\\.xlsx\\u{41}\\\\$");
    ASSERT_EQ(old.notes.size(), 1u);
    EXPECT_EQ(old.notes[0].heading, "\\## Save");
    // The backslash does not protect the comma here, so the line splits into two entries and the
    // first keeps its backslash.
    EXPECT_EQ(old.notes[0].when, (std::vector<std::string> { "a\\", "b" }));
    EXPECT_EQ(old.notes[0].names, (std::vector<std::string> { "A\\", "B", "C" }));
    EXPECT_EQ(old.notes[0].text, "when\\: x");
    // Written again, nothing in it needs escapes: the text is the same, backslashes and all.
    EXPECT_EQ(render_guide_md(old),
              "---\napp: C:\\new\nexe: a\nwindow_title_pattern: \\.xlsx\\u{41}\\\\$\n---\n"
              "## \\## Save\nwhen: a\\, b\nnames: A\\ > B > C\nwhen\\: x\n");

    // Declared, the same sequences are escapes; an unknown or malformed one stays as it stands.
    auto const escaped =
        read_from("---\napp: C:\\new\\q\\u{zz}\\u{D800}\\\nexe: A\\u{C4}\nescapes: backslash\n---\n"
                  "## \\## Save\nwhen: a\\, b\nnames: A\\> B > C\nwhen\\: x\n");
    // Only \n is a known escape here and becomes a line break. \q is unknown, zz is not a
    // hexadecimal number, D800 is a surrogate and no character, and the last backslash has nothing
    // after it, so these stay as they are. The escapes line comes after app and exe in the header
    // and still applies to them.
    EXPECT_EQ(escaped.app, "C:\new\\q\\u{zz}\\u{D800}\\");
    EXPECT_EQ(escaped.exe, "a\u00e4");
    ASSERT_EQ(escaped.notes.size(), 1u);
    EXPECT_EQ(escaped.notes[0].heading, "## Save");
    // The escaped comma belongs to the entry, so one entry comes back where the undeclared file
    // gave two.
    EXPECT_EQ(escaped.notes[0].when, (std::vector<std::string> { "a, b" }));
    EXPECT_EQ(escaped.notes[0].names, (std::vector<std::string> { "A> B", "C" }));
    EXPECT_EQ(escaped.notes[0].text, "when: x");
}

// Pieces of text that the reader treats as structure somewhere, with plain words between them.
constexpr std::array<std::string_view, 66> HOSTILE_PIECES {
    "#",       "## ",       "##",         "---",       ":",         "when:",     "names:",    "status:",
    "\n",      "\r\n",      "\r",         "\u0085",    "\u2028",    "\u2029",    "\v",        "\f",
    "\t",      " ",         "  ",         "\u00a0",    "\u3000",    "\\",        "\\n",       "\\r",
    "\\u{41}", "\\u{2028}", "\\u{",       "\\\\",      "\\#",       "\\,",       "\\>",       "\\:",
    "- ",      "```",       ">",          " > ",       ",",         ", ",        ", reason ", ", sessions ",
    ", app ",  ", last ",   "confirmed ", "withheld ", "escapes: ", "backslash", "app: ",     "exe: ",
    "a",       "b",         "Tools",      "Save As",   "\u03a3",    "\u0130",    "\u00e9",    "\u4e2d",
    "1",       "+7",        "(",          ")",         ".",         ";",         "Format",    "x",
    "42",      "\u00c9tat",
};

// Source of the random texts, numbers and choices. A fixed seed gives the same run again with the
// same standard library, so the number in a failure message leads back to its file or guide. Each
// draw moves the one generator on, so adding or moving a draw changes all that comes after it.
class Hostile {
public:
    explicit Hostile(std::uint64_t seed) : m_random(seed) {}

    // Gives 0 to bound - 1. The bound must not be 0, as the subtraction would wrap round to the
    // largest size.
    std::size_t below(std::size_t bound)
    {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random);
    }
    // below(100) gives 0 to 99, so 20 is true for 20 of the 100 values, 0 for none and 100 for
    // all.
    bool chance(std::size_t percent) { return below(100) < percent; }

    // Joins one to max_pieces pieces with nothing between them, so new structure can form at the
    // joins: a lone backslash followed by > makes an escape that was not drawn as one piece.
    std::string text(std::size_t max_pieces)
    {
        std::string out;
        auto const pieces = below(max_pieces) + 1;
        for (std::size_t i = 0; i < pieces; ++i)
            out += HOSTILE_PIECES[below(HOSTILE_PIECES.size())];
        return out;
    }

    // A text the reader can hold in a field: not empty once blanks are trimmed.
    std::string field(std::size_t max_pieces)
    {
        // Draws again until something other than blanks comes up, which the many plain pieces
        // bring about soon.
        while (true)
            if (auto value = text(max_pieces); !unicode::trim(value).empty())
                return value;
    }

    // Keeps the low 32 bits of the draw, so counts come from the whole range and not only from
    // small numbers.
    std::uint32_t number() { return static_cast<std::uint32_t>(m_random()); }

private:
    std::mt19937_64 m_random;
};

// A guide file as a person or another program might have left it: header and note lines in any
// order and number, line ends of both kinds, hostile values everywhere.
std::string hostile_file(Hostile& random)
{
    // About one line in five ends in CR LF, drawn anew for each line, so one file can hold both
    // kinds.
    auto line_end = [&] { return random.chance(20) ? "\r\n" : "\n"; };
    std::string text = "---";
    text += line_end();
    // Writes 0 to 5 header lines. A key may be missing, come twice or stand in any order.
    for (auto lines = random.below(6); lines > 0; --lines) {
        switch (random.below(6)) {
        case 0:
            text += "app: " + random.text(4);
            break;
        case 1:
            text += "exe: " + random.text(3);
            break;
        case 2:
            text += "window_title_pattern: " + random.text(3);
            break;
        // Comes up only in some files, so that both ways of reading backslashes are tried.
        case 3:
            text += "escapes: backslash";
            break;
        case 4:
            // A header line without a key of its own, which may happen to form one or close the
            // header early.
            text += random.text(3);
            break;
        default:
            text += "exe: x";
            break;
        }
        text += line_end();
    }
    text += "---";
    text += line_end();
    for (auto lines = random.below(16); lines > 0; --lines) {
        switch (random.below(8)) {
        // Two of the eight choices start a note, so that the field lines after it more often have
        // a note to belong to.
        case 0:
        case 1:
            text += "## " + random.text(4);
            break;
        case 2:
            text += "when: " + random.text(4);
            break;
        case 3:
            text += "names: " + random.text(4);
            break;
        case 4:
            // Only the opening word is sure to be right; the count and the rest are random, so
            // many of these lines are malformed.
            text += "status: confirmed " + random.text(5);
            break;
        case 5:
            text += "status: withheld " + random.text(6);
            break;
        // Adds nothing but the line end, which leaves an empty line.
        case 6:
            break;
        default:
            text += random.text(5);
            break;
        }
        text += line_end();
    }
    return text;
}

TEST(LearnedGuideRoundTrip, EveryGuideTheReaderAcceptsIsWrittenBackTheSame)
{
    Hostile random(0x6775'6964'652d'6d64);
    std::size_t accepted = 0;
    std::size_t with_notes = 0;
    std::size_t escaped = 0;
    for (int i = 0; i < 20000; ++i) {
        auto const file = hostile_file(random);
        auto const guide = parse_guide_md(file, "/learned/app/guide.md");
        // Files the reader refuses are skipped; the promise covers only guides it has accepted.
        if (!guide)
            continue;
        ++accepted;
        with_notes += guide->notes.empty() ? 0 : 1;
        auto const written = render_guide_md(*guide);
        // Looks for the whole line with a break on both sides, so a value that merely contains
        // these words is not counted.
        escaped += written.find("\nescapes: backslash\n") != std::string::npos ? 1 : 0;
        auto const back = parse_guide_md(written, guide->path);
        // ASSERT stops at the first bad file, since its text is enough to work from and thousands
        // more could follow.
        ASSERT_TRUE(back) << "file #" << i << ": " << visible(file) << "\nwritten: " << visible(written);
        ASSERT_EQ(fields_of(*back), fields_of(*guide))
            << "file #" << i << ": " << visible(file) << "\nwritten: " << visible(written);
        // Writing what was read back changes nothing further.
        ASSERT_EQ(render_guide_md(*back), written) << "file #" << i << ": " << visible(file);
    }
    // The generator must reach the interesting cases, not only files the reader refuses.
    EXPECT_GT(accepted, 5000u);
    EXPECT_GT(with_notes, 2500u);
    // Keeps both written forms in play: with 8000 accepted files, more than 1000 and fewer than
    // 7000 must need escapes.
    EXPECT_GT(escaped, accepted / 8);
    EXPECT_LT(escaped, accepted * 7 / 8);
}

// Makes a note directly, without the reader, but within what a file can hold: heading, names and
// text are not blank, and there is at least one name. Inside those bounds the values are as
// hostile as in the files.
LearnedNote hostile_note(Hostile& random)
{
    LearnedNote note;
    note.heading = random.field(4);
    // 0 to 3 entries, put into lower case here; the names below keep their case.
    for (auto n = random.below(4); n > 0; --n)
        note.when.push_back(unicode::to_lower(random.field(3)));
    for (auto n = random.below(4) + 1; n > 0; --n)
        note.names.push_back(random.field(3));
    note.text = random.field(6);
    switch (random.below(3)) {
    // Keeps the status a new note starts with, so that this form goes through the round trip too.
    case 0:
        break;
    case 1:
        // The two texts come from text() and not field(), so they may be blank.
        note.status = ConfirmedStatus { random.number(), random.text(3), random.text(3) };
        break;
    default:
        // Only the first value is sure not to be blank; the app and the reason may be.
        note.status = WithheldStatus { random.field(3), random.number(), random.text(3), random.text(5) };
        break;
    }
    return note;
}

TEST(LearnedGuideRoundTrip, GuidesMadeWithHostileNamesAreWrittenAndReadBackTheSame)
{
    Hostile random(20261214);
    for (int i = 0; i < 5000; ++i) {
        // One guide in ten gets an empty app name on purpose; the second argument, the exe, always
        // has some content.
        auto guide =
            new_learned_guide(random.chance(10) ? "" : random.text(4), random.field(2), "/g/guide.md");
        if (random.chance(30)) {
            // Random text is often no valid pattern. The guide then simply keeps none, and the
            // draw is not repeated.
            if (auto pattern = Regex::compile(random.field(3)))
                guide.window_title_pattern = std::move(*pattern);
        }
        for (auto n = random.below(5); n > 0; --n)
            guide.notes.push_back(hostile_note(random));
        // The message gives only the number, because PrintTo already shows both sides character by
        // character.
        ASSERT_EQ(written_and_read(guide), fields_of(guide)) << "guide #" << i;
    }
}

// The random guides above hold at most four notes; this one shows that a file of 10000 is neither
// cut short nor reordered.
TEST(LearnedGuideRoundTrip, AGuideOfManyNotesComesBackWhole)
{
    // Runs plain and hostile samples, since the hostile ones put the escaping to work at this size
    // as well.
    for (bool const hostile : { false, true }) {
        auto const guide = testing::sample_learned_guide(10000, hostile);
        EXPECT_EQ(written_and_read(guide), fields_of(guide)) << (hostile ? "hostile" : "plain");
    }
}

} // namespace
} // namespace korivane
