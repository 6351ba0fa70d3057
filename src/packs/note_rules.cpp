/*
 * Decides which clicked names may enter a learned note, builds a note's heading, word list and
 * text from a click path, and vets the one line of prose that may follow the path. Comparisons
 * rest on normalize_name, which folds a label to a bare lower-case form that path_words,
 * content_words and the document-name checks then work on. A note's text is its path, a full stop
 * and the optional line, and set_note_path and note_line must agree on that layout.
 * clean_note_line tidies a raw answer, and check_note_line gives the first ground for refusing it.
 * The functions share only constant tables; set_note_path alone changes its argument.
 */
#include "packs/note_rules.h"

#include <algorithm>
#include <array>

#include "packs/words.h"
#include "util/unicode.h"

namespace korivane {
namespace {

// Matched exactly, capitals included; learnable_click turns down a click on any other role.
constexpr std::array<std::string_view, 6> LEARNABLE_ROLES { "Button",   "TabItem",     "MenuItem",
                                                            "CheckBox", "SplitButton", "RadioButton" };

// Compared with normalized names, so entries must be lower case and free of marks. A name counts
// only as a whole: "Save" is listed, "Save As" is not.
constexpr std::array<std::string_view, 16> CONFIRMATION_NAMES {
    "ok",    "no",     "yes",  "是",   "否",   "done", "save", "apply",
    "close", "cancel", "确定", "完成", "应用", "关闭", "取消", "保存",
};

constexpr std::array<std::string_view, 8> SHORT_WORDS { "with", "from", "into", "this",
                                                        "that", "and",  "the",  "for" };

// The leading space keeps a suffix from biting into a word: "submenu" stays whole, while "file
// menu" becomes "file".
constexpr std::array<std::string_view, 8> ROLE_SUFFIXES { " menu", " button", " tab",    " option",
                                                          " item", " toggle", " switch", " checkbox" };

// Words that tell how to operate a program rather than what a note is about. content_words drops
// them, so a line made only of these has no content.
constexpr std::array<std::string_view, 61> INSTRUCTION_WORDS {
    "under",   "open",   "opens",  "first",   "can",      "must",    "need",    "needs", "then",
    "use",     "using",  "choose", "click",   "select",   "before",  "after",   "there", "here",
    "menu",    "tab",    "option", "setting", "settings", "toggle",  "toggled", "turn",  "enable",
    "enabled", "you",    "your",   "its",     "are",      "when",    "where",   "what",  "which",
    "only",    "also",   "any",    "has",     "have",     "had",     "was",     "were",  "will",
    "would",   "should", "could",  "not",     "via",      "into",    "onto",    "just",  "now",
    "may",     "might",  "called", "through", "often",    "usually", "simply",
};

// One of these alone proves little, since "con" or "para" can turn up in a name;
// refused_by_language asks for two different ones.
constexpr std::array<std::string_view, 15> FOREIGN_FUNCTION_WORDS {
    "le", "les", "une", "des", "pour", "avec", "dans", "el", "los", "las", "para", "con", "una", "por", "del",
};

// Both limits count characters, not bytes, so a Chinese name gets the same room as an English one.
constexpr std::size_t MAX_NAME_CHARS = 48;
constexpr std::size_t MAX_LINE_CHARS = 220;

template<std::size_t N>
bool listed(std::array<std::string_view, N> const& table, std::string_view word)
{
    return std::find(table.begin(), table.end(), word) != table.end();
}

bool is_confirmation_name(std::string_view name)
{
    return listed(CONFIRMATION_NAMES, normalize_name(name));
}

// Fixed ranges on single bytes: no locale is involved, and the bytes of a multi-byte UTF-8
// character do not qualify.
bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The digits must be adjacent, as any other character resets the run: "2024" is caught, "12 34" is
// not.
bool has_three_digits(std::string_view text)
{
    std::size_t run = 0;
    for (char c : text) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 3)
            return true;
    }
    return false;
}

// After its last ".", 2 to 5 ASCII letters or digits, the first a letter ("docx", "xlsx").
bool ends_like_file_name(std::string_view text, bool dot_may_lead)
{
    // With dot_may_lead false, a bare ".docx" is not a file name, so a note line may mention a
    // format; learnable_click passes true and refuses it. "3.14" fails either way because its tail
    // starts with a digit.
    auto const dot = text.rfind('.');
    if (dot == std::string_view::npos || (!dot_may_lead && dot == 0))
        return false;
    auto const tail = text.substr(dot + 1);
    return tail.size() >= 2 && tail.size() <= 5 && is_ascii_letter(tail.front()) &&
           std::all_of(tail.begin(), tail.end(), is_ascii_alnum);
}

// Removes trailing characters of the given set (ASCII marks and the ellipsis).
std::string_view trim_end_marks(std::string_view text, std::string_view ascii_marks)
{
    // The ellipsis takes several bytes in UTF-8, so it is compared as a string, while ascii_marks
    // is searched one byte at a time and must hold ASCII only. The loop handles mixed endings such
    // as ":…".
    static constexpr std::string_view ELLIPSIS = "\u2026";
    while (!text.empty()) {
        if (ascii_marks.find(text.back()) != std::string_view::npos)
            text.remove_suffix(1);
        else if (text.ends_with(ELLIPSIS))
            text.remove_suffix(ELLIPSIS.size());
        else
            break;
    }
    return text;
}

std::string collapse_white_space(std::string_view text)
{
    std::string out;
    bool pending_space = false;
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        if (unicode::is_white_space(*it)) {
            // A space is only remembered here and written once another visible character follows,
            // so leading and trailing white space disappears along with the repeats.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space)
            out += ' ';
        pending_space = false;
        out.append(text.substr(it.byte_offset(), it.byte_length()));
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps past the inserted text so that it is not searched again. `from` must not be empty:
        // an empty match is found at every position and the loop would not end.
        at += to.size();
    }
    return text;
}

// Tells accented and non-Latin letters from plain ASCII ones. Signs such as the ellipsis or a dash
// lie above the limit too but are not alphabetic, so they do not count.
bool contains_letter_above_copyright(std::string_view text)
{
    for (char32_t c : unicode::code_points(text))
        if (c > U'\u00A9' && unicode::is_alphabetic(c))
            return true;
    return false;
}

std::optional<char32_t> closing_quote(char32_t c)
{
    switch (c) {
    case U'"':
        return U'"';
    case U'\u00AB':
        return U'\u00BB';
    case U'\u201C':
        return U'\u201D';
    case U'\u300C':
        return U'\u300D';
    default:
        return std::nullopt;
    }
}

// Drops quoted passages with their marks, so a button name quoted in another language does not
// count against the line around it. Inside a passage only the matching closing mark is looked for;
// a passage left open swallows the rest of the text.
std::string without_quoted_passages(std::string_view text)
{
    std::string out;
    // U+0000 while outside a quoted passage.
    char32_t closing = 0;
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        if (closing != 0) {
            if (*it == closing)
                closing = 0;
            continue;
        }
        if (auto const close = closing_quote(*it)) {
            closing = *close;
            continue;
        }
        out.append(text.substr(it.byte_offset(), it.byte_length()));
    }
    return out;
}

// Refuses a line that could carry the user's own data: paths, web addresses, mail addresses, long
// numbers, file names or the name of the open document. An empty or overlong line is refused here
// as well.
bool refused_by_content(std::string_view line, WindowIdentity const& identity)
{
    if (line.empty() || unicode::char_count(line) > MAX_LINE_CHARS)
        return true;
    if (line.find('\\') != std::string_view::npos || line.find("://") != std::string_view::npos ||
        line.find('@') != std::string_view::npos || has_three_digits(line))
        return true;
    std::string token;
    auto token_looks_like_file = [&] {
        // Trailing marks go first so that "report.docx." at the end of a sentence is still
        // recognised. The token is cleared in the same step, ready for the next one.
        bool const file = ends_like_file_name(trim_end_marks(token, ".:"), false);
        token.clear();
        return file;
    };
    for (auto it = unicode::code_points(line).begin(); it != unicode::code_points(line).end(); ++it) {
        char32_t const c = *it;
        if (unicode::is_white_space(c) || c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U',' ||
            c == U';') {
            if (token_looks_like_file())
                return true;
        } else {
            token.append(line.substr(it.byte_offset(), it.byte_length()));
        }
    }
    // The loop tests a token only when it meets a separator, so the last one has to be tested
    // here.
    if (token_looks_like_file())
        return true;
    auto const document = document_name_from_title(identity.title, identity);
    // The document name is already normalized, so the line must be too. Names of up to three
    // characters are ignored, as they would match ordinary words.
    return unicode::char_count(document) > 3 && contains_whole_word(normalize_name(line), document);
}

bool refused_by_language(std::string_view line, std::string_view request_text)
{
    // Only a request written without accented or non-Latin letters sets an expectation. If it is
    // empty or contains such a letter, a line in any language passes this check.
    auto const request = unicode::trim(request_text);
    if (request.empty() || contains_letter_above_copyright(request))
        return false;
    auto const unquoted = without_quoted_passages(line);
    if (contains_letter_above_copyright(unquoted))
        return true;
    std::vector<std::string_view> found;
    // Counts different words, not occurrences: "para exportar, use el menu" has "para" and "el"
    // and is refused, whereas "del" twice counts once.
    for (auto const& run : alphanumeric_runs(unicode::to_lower(unquoted)))
        for (auto const word : FOREIGN_FUNCTION_WORDS)
            if (run == word && std::find(found.begin(), found.end(), word) == found.end())
                found.push_back(word);
    return found.size() >= 2;
}

// A line repeats the note when each of its content words already occurs in the path, heading or
// application name. For the path File > Export, "Use File, then Export" adds nothing, but "Use
// File, then Export to PDF" adds "pdf" and passes. A line with no content words also counts as a
// repeat, because all_of is true for an empty list.
bool refused_as_repeat(std::string_view line, LearnedNote const& note, std::string_view app)
{
    auto references = path_words(note.names);
    for (auto& word : path_words({ note.heading, std::string(app) }))
        references.push_back(std::move(word));
    // path_words leaves out short words and names like "Save", yet content_words can still yield
    // "save" from a longer line. The raw runs added here let such words count as known.
    for (auto& word : alphanumeric_runs(unicode::to_lower(join_texts(note.names, " "))))
        references.push_back(std::move(word));
    for (auto& word : alphanumeric_runs(unicode::to_lower(note.heading + " " + std::string(app))))
        references.push_back(std::move(word));
    auto const words = content_words(line);
    return std::all_of(words.begin(), words.end(), [&](std::string const& word) {
        return std::find(references.begin(), references.end(), word) != references.end();
    });
}

} // namespace

// Reduces a label to the form in which names are compared: "The &File Menu…" becomes "file". The
// text after a tab, where menus show the shortcut, is cut first. The result can be empty, for
// instance for "&", so callers must allow for that.
std::string normalize_name(std::string_view name)
{
    if (auto const tab = name.find('\t'); tab != std::string_view::npos)
        name = name.substr(0, tab);
    std::string without_marks;
    for (char c : name)
        if (c != '&')
            without_marks += c;
    auto const lowered = unicode::to_lower(without_marks);
    std::string_view text = unicode::trim(lowered);
    text = unicode::trim(trim_end_marks(text, ".:"));
    if (text.size() > 3 && text.starts_with("the "))
        text.remove_prefix(4);
    for (auto const suffix : ROLE_SUFFIXES) {
        if (!text.ends_with(suffix))
            continue;
        // A suffix is removed only if something remains before it, and at most one is removed:
        // "context menu item" becomes "context menu".
        auto const rest = text.substr(0, text.size() - suffix.size());
        if (!unicode::trim(rest).empty())
            text = rest;
        break;
    }
    return collapse_white_space(text);
}

// Names that normalize to nothing equal no name, not even each other.
bool names_equal(std::string_view a, std::string_view b)
{
    auto const left = normalize_name(a);
    return !left.empty() && left == normalize_name(b);
}

// Case-sensitive, so callers pass normalized text on both sides. A hit inside a longer word does
// not end the search: for "tab" in "table tab", the hit at 0 is followed by "l" and fails, and the
// one at 6 succeeds.
bool contains_whole_word(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return false;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        bool before_ok = true;
        if (at > 0) {
            auto const before = haystack.substr(0, at);
            char32_t last = 0;
            for (char32_t c : unicode::code_points(before))
                last = c;
            before_ok = !is_alphanumeric(last);
        }
        bool after_ok = true;
        if (auto const end = at + needle.size(); end < haystack.size())
            after_ok = !is_alphanumeric(*unicode::code_points(haystack.substr(end)).begin());
        if (before_ok && after_ok)
            return true;
    }
    return false;
}

// Looser than ends_like_file_name, since the extension may start with a digit: "clip.7z" gives
// "clip". When nothing is removed the text comes back as it was, outer spaces included.
std::string strip_file_extension(std::string_view text)
{
    auto const trimmed = unicode::trim(text);
    auto const dot = trimmed.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(text);
    auto const tail = trimmed.substr(dot + 1);
    auto const count = unicode::char_count(tail);
    if (count < 2 || count > 5 || !std::all_of(tail.begin(), tail.end(), is_ascii_alnum))
        return std::string(text);
    return std::string(trimmed.substr(0, dot));
}

// Splits the title at spaced dashes and bars and keeps the pieces that do not mention the program.
// With the display name "Editor", "Report.docx – Editor" gives "report". The result is normalized,
// and empty when no piece is left.
std::string document_name_from_title(std::string_view title, WindowIdentity const& identity)
{
    auto text = replace_all(std::string(title), " \u2013 ", " - ");
    text = replace_all(std::move(text), " \u2014 ", " - ");
    text = replace_all(std::move(text), " | ", " - ");
    auto const app_name = normalize_name(identity.display_name);
    std::vector<std::string> kept;
    for (auto const piece : split_text(text, " - ")) {
        auto name = normalize_name(strip_file_extension(piece));
        if (name.empty())
            continue;
        // The empty checks matter here and below: an empty string is found in every name, so
        // without them all pieces would be dropped. The pieces are lower case by now, so exe_stem
        // matches only if it is too.
        if (!identity.exe_stem.empty() && name.find(identity.exe_stem) != std::string::npos)
            continue;
        if (!app_name.empty() && name.find(app_name) != std::string::npos)
            continue;
        kept.push_back(std::move(name));
    }
    return join_texts(kept, " ");
}

bool learnable_click(std::string_view role, std::string_view name, WindowIdentity const& identity)
{
    if (!listed(LEARNABLE_ROLES, role))
        return false;
    auto const trimmed = unicode::trim(name);
    if (trimmed.empty() || unicode::char_count(trimmed) > MAX_NAME_CHARS)
        return false;
    if (trimmed.find('/') != std::string_view::npos || trimmed.find('@') != std::string_view::npos ||
        trimmed.find('\\') != std::string_view::npos || trimmed.find("://") != std::string_view::npos)
        return false;
    // Only full stops and ellipses are trimmed before the test, so "Save As..." is not mistaken
    // for a file name.
    if (ends_like_file_name(trim_end_marks(trimmed, "."), true) || has_three_digits(trimmed))
        return false;
    auto const normalized = normalize_name(name);
    auto const document = document_name_from_title(identity.title, identity);
    // Overlap in either direction refuses the click: with "quarterly plan" open, a tab called
    // "Plan" is turned down. Labels of up to three characters skip this test.
    if (unicode::char_count(normalized) > 3 && !document.empty() &&
        (contains_whole_word(document, normalized) || contains_whole_word(normalized, document)))
        return false;
    return true;
}

// Returns distinct words in order of first appearance. A name that is wholly a confirmation, such
// as "Save", gives none, while "Save As" gives "save".
std::vector<std::string> path_words(std::vector<std::string> const& names)
{
    std::vector<std::string> words;
    for (auto const& name : names) {
        auto const normalized = normalize_name(name);
        if (listed(CONFIRMATION_NAMES, normalized))
            continue;
        for (auto& run : alphanumeric_runs(normalized)) {
            // Words under three characters are dropped unless they hold a non-ASCII character,
            // since a Chinese word is often that short. The cast is needed because char may be
            // signed.
            bool const non_ascii = std::any_of(run.begin(), run.end(),
                                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            if (unicode::char_count(run) < 3 && !non_ascii)
                continue;
            if (listed(SHORT_WORDS, run) || std::find(words.begin(), words.end(), run) != words.end())
                continue;
            words.push_back(std::move(run));
        }
    }
    return words;
}

// The whole text is treated as a single name, so normalize_name's trimming applies to its two ends
// only.
std::vector<std::string> content_words(std::string_view text)
{
    auto words = path_words({ std::string(text) });
    std::erase_if(words, [](std::string const& word) { return listed(INSTRUCTION_WORDS, word); });
    return words;
}

// Takes the last name that is not a mere confirmation: File > Export > OK is headed "Export". The
// search stops at the second name, so File > Save keeps "Save". `names` must not be empty, or
// size() - 1 wraps around.
std::string path_heading(std::vector<std::string> const& names)
{
    std::size_t at = names.size() - 1;
    while (at >= 2 && is_confirmation_name(names[at]))
        --at;
    return names[at];
}

void set_note_path(LearnedNote& note, std::vector<std::string> const& path)
{
    // Must be read before names and text change, because note_line finds the line by matching the
    // old path. If the text does not start with that path, it is replaced entirely by the new one.
    auto const old_line = note_line(note);
    note.heading = path_heading(path);
    note.when = path_words(path);
    if (old_line)
        for (auto& word : content_words(*old_line))
            if (std::find(note.when.begin(), note.when.end(), word) == note.when.end())
                note.when.push_back(std::move(word));
    note.names = path;
    note.text = join_texts(path, " > ") + ".";
    if (old_line)
        note.text += " " + *old_line;
}

// With names File and Export, the text "File > Export. For pdf copies." gives "For pdf copies."; a
// bare path, or a text that starts differently, gives none.
std::optional<std::string> note_line(LearnedNote const& note)
{
    if (note.names.empty())
        return std::nullopt;
    auto const prefix = join_texts(note.names, " > ") + ".";
    if (!note.text.starts_with(prefix))
        return std::nullopt;
    auto line = unicode::trim(std::string_view(note.text).substr(prefix.size()));
    if (line.empty())
        return std::nullopt;
    return std::string(line);
}

// Without a line the request asks for a first one; with a line it quotes the old one and asks for
// a rewrite. The limits stated in the prompt are only a request, and check_note_line applies its
// own tests to the answer.
std::string learned_request_text(std::string_view app, std::string_view heading, std::string_view path,
                                 std::optional<std::string_view> line)
{
    if (!line)
        return fmt::format(
            "\n[Learned notes: write one] In {}, the user just reached \"{}\" through {} after a different "
            "first "
            "try. In app_note, write one line for the next time someone asks for this here: the words they "
            "might use for it, and -- only if the user had to do something first for it to work -- what that "
            "was. About the application only: no document names, text, numbers or people.\n",
            app, heading, path);
    return fmt::format(
        "\n[Learned notes: rewrite one] In {}, the note for \"{}\" ({}) reads: \"{}\" This task still had a "
        "failed first try. In app_note, write that line again for the next time: keep what is still true, "
        "and "
        "add what this session showed -- the words the user used for it, or something they had to do first "
        "for it to work. About the application only: no document names, text, numbers or people.\n",
        app, heading, path, *line);
}

std::string clean_note_line(std::string_view text)
{
    auto const collapsed = collapse_white_space(text);
    std::string_view line = unicode::trim(collapsed);
    while (line.starts_with('"'))
        line.remove_prefix(1);
    while (line.ends_with('"'))
        line.remove_suffix(1);
    // Trimmed again because spaces may have stood inside the quotes. The result must be a copy, as
    // `line` points into the local `collapsed`.
    return std::string(unicode::trim(line));
}

// No value means the line is acceptable. Only the first ground is reported, so a line that both
// names a file and repeats the path comes back as `content`.
std::optional<LineRefusal> check_note_line(std::string_view line, LearnedNote const& note,
                                           std::string_view app, WindowIdentity const& identity,
                                           std::string_view request_text)
{
    if (refused_by_content(line, identity))
        return LineRefusal::content;
    if (refused_by_language(line, request_text))
        return LineRefusal::language;
    if (refused_as_repeat(line, note, app))
        return LineRefusal::repeat;
    return std::nullopt;
}

} // namespace korivane
