/*
 * Turns a learned guide into the text of its `guide.md` and back: a header between two "---"
 * lines, then notes that each start with "## ". Writing renders the guide plainly first and starts
 * over with escapes only if some value needed one. Reading collects the raw header lines, learns
 * from them whether the values are escaped, and hands that choice as one `ValueReader` to the
 * header, note and status parsers. Structure is always split on the raw text and values are
 * unescaped afterwards, so an escaped separator never splits a value.
 */
#include "packs/learned_guide.h"

#include <charconv>
#include <system_error>

#include "packs/guide_escapes.h"
#include "packs/words.h"
#include "util/atomic_file.h"
#include "util/dir_listing.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

constexpr log::Target LOG { "korivane_backend_lib::packs::guide" };

constexpr std::string_view HEADER_MARK = "---";
constexpr std::string_view HEADING_MARK = "## ";
// Shared by writer and parser, blanks included. The reason has to stay last on the status line,
// because commas in it are not escaped.
constexpr std::string_view REASON_KEY = ", reason ";

using guide_escapes::Field;

// Builds the file's text, each value escaped or as it stands; remembers whether a value needed an
// escape, so that a guide without such values is written in the plain form.
class GuideWriter {
public:
    explicit GuideWriter(bool escaping) : m_escaping(escaping) {}

    GuideWriter& put(std::string_view literal)
    {
        m_text += literal;
        return *this;
    }
    // The need for an escape is recorded even when `m_escaping` is off, which is what lets a plain
    // rendering double as the test for the escaped one.
    GuideWriter& value(std::string_view value, Field field)
    {
        m_needs_escapes |= guide_escapes::append_value(m_text, value, field, m_escaping);
        return *this;
    }
    // Separators go through `put`, so they stay bare, while the same character inside an entry
    // goes through `value` and can be escaped. An empty list writes nothing.
    GuideWriter& values(std::vector<std::string> const& values, std::string_view separator, Field field)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                put(separator);
            value(values[i], field);
        }
        return *this;
    }
    // The caller must rule out `std::monostate` first: anything that is not confirmed is taken as
    // withheld, and `std::get` throws on a status that holds neither.
    GuideWriter& status(NoteStatus const& status)
    {
        if (auto const* confirmed = std::get_if<ConfirmedStatus>(&status)) {
            put(fmt::format("confirmed {}, last ", confirmed->count))
                .value(confirmed->last, Field::status_value);
            if (!confirmed->app.empty())
                put(", app ").value(confirmed->app, Field::status_value);
            return *this;
        }
        auto const& withheld = std::get<WithheldStatus>(status);
        put("withheld ").value(withheld.since, Field::status_value);
        put(fmt::format(", sessions {}", withheld.sessions));
        if (!withheld.app.empty())
            put(", app ").value(withheld.app, Field::status_value);
        return put(REASON_KEY).value(withheld.reason, Field::reason);
    }

    bool needs_escapes() const { return m_needs_escapes; }
    // Moves the text out, so it has to be the last call on a writer.
    std::string take() { return std::move(m_text); }

private:
    bool m_escaping;
    bool m_needs_escapes = false;
    std::string m_text;
};

// `declare_escapes` must agree with the writer's own mode: escaped values without the marker line
// would be read back with their backslashes, and plain values under the marker could lose some.
void render_guide(LearnedGuide const& guide, GuideWriter& writer, bool declare_escapes)
{
    writer.put("---\napp: ").value(guide.app, Field::header_value).put("\n");
    if (guide.exe)
        writer.put("exe: ").value(*guide.exe, Field::header_value).put("\n");
    if (guide.window_title_pattern)
        writer.put("window_title_pattern: ")
            .value(guide.window_title_pattern->pattern(), Field::header_value)
            .put("\n");
    if (declare_escapes)
        writer.put(guide_escapes::MARKER_KEY).put(": ").put(guide_escapes::MARKER_VALUE).put("\n");
    writer.put("---\n");
    bool first = true;
    for (auto const& note : guide.notes) {
        // A blank line goes between notes, not after the last one; the parser skips it as an empty
        // line.
        if (!first)
            writer.put("\n");
        first = false;
        writer.put(HEADING_MARK).value(note.heading, Field::heading).put("\n");
        if (!note.when.empty())
            writer.put("when: ").values(note.when, ", ", Field::when_entry).put("\n");
        if (!note.names.empty())
            writer.put("names: ").values(note.names, " > ", Field::name).put("\n");
        if (!std::holds_alternative<std::monostate>(note.status))
            writer.put("status: ").status(note.status).put("\n");
        writer.value(note.text, Field::text).put("\n");
    }
}

// How the values of one file are read: unescaped when its header declares escapes, else as they
// stand. Each value is trimmed first, so that an escaped blank at its end stays.
struct ValueReader {
    bool escaping = false;

    std::string operator()(std::string_view raw) const
    {
        auto const value = unicode::trim(raw);
        return escaping ? guide_escapes::unescape(value) : std::string(value);
    }
};

// Accepts a whole decimal number with at most one leading plus: "+7" gives 7, while "", "-1",
// "12x" and "4294967296" (one above the 32-bit range) give none.
std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// For "confirmed 3, last monday, app 2.1" the head is "confirmed 3" and the keys are last =
// "monday" and app = "2.1". An unknown first word, or a head without a value, gives the empty
// status.
NoteStatus parse_status(std::string_view value, ValueReader const& read)
{
    std::string reason;
    auto rest = value;
    // The reason is cut off before the split at commas, since it may hold commas itself. The first
    // match counts, so a later ", reason " belongs to the reason's text.
    if (auto const at = guide_escapes::find(value, REASON_KEY, read.escaping); at != std::string_view::npos) {
        reason = read(value.substr(at + REASON_KEY.size()));
        rest = value.substr(0, at);
    }
    auto const pieces = guide_escapes::split(rest, ',', read.escaping);
    auto const head = unicode::trim(pieces.front());
    // Every key and its value in line order; a repeated key keeps its last value.
    std::vector<std::pair<std::string_view, std::string_view>> keys;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto const piece = unicode::trim(pieces[i]);
        auto const space = piece.find(' ');
        if (space == std::string_view::npos)
            continue;
        keys.emplace_back(unicode::trim(piece.substr(0, space)), piece.substr(space + 1));
    }
    // Searches from the back so that the last of several equal keys wins; the value is unescaped
    // only here, after all splitting is done.
    auto key_value = [&](std::string_view key) -> std::optional<std::string> {
        for (auto entry = keys.rbegin(); entry != keys.rend(); ++entry)
            if (entry->first == key)
                return read(entry->second);
        return std::nullopt;
    };

    auto const space = head.find(' ');
    if (space == std::string_view::npos)
        return std::monostate {};
    auto const word = head.substr(0, space);
    auto const after = read(head.substr(space + 1));
    // A missing or unreadable number does not discard the status: sessions fall back to 0 here,
    // and the count of a confirmed status to 1.
    if (word == "withheld")
        return WithheldStatus { after, parse_u32(key_value("sessions").value_or("")).value_or(0),
                                key_value("app").value_or(""), std::move(reason) };
    if (word == "confirmed")
        return ConfirmedStatus { parse_u32(after).value_or(1), key_value("last").value_or(""),
                                 key_value("app").value_or("") };
    return std::monostate {};
}

bool is_cut_mark(char c)
{
    return c == ',' || c == '.' || c == ':' || c == ';';
}

// The path at the first " > " of a note's text, for a note written without a "names:" line.
std::vector<std::string> names_from_text(std::string_view text)
{
    auto const arrow = text.find(" > ");
    if (arrow == std::string_view::npos)
        return {};
    // Widens from the arrow to the nearest marks around it. "In the menu, open File > Export >
    // PDF. Then save" starts after the comma, loses ". Then save" below, and yields "open File",
    // "Export" and "PDF".
    std::size_t start = arrow;
    while (start > 0 && !is_cut_mark(text[start - 1]))
        --start;
    auto end = text.find_first_of(",;", start);
    if (end == std::string_view::npos)
        end = text.size();
    auto path = unicode::trim(text.substr(start, end - start));
    // A full stop ends the path only before a blank or at the very end, so a name such as "Save as
    // .csv" keeps its inner dot.
    if (auto const stop = path.find(". "); stop != std::string_view::npos)
        path = path.substr(0, stop);
    while (path.ends_with('.'))
        path.remove_suffix(1);
    std::vector<std::string> names;
    for (auto const part : split_text(path, ">"))
        if (auto const name = unicode::trim(part); !name.empty())
            names.emplace_back(name);
    // One name alone is no path, as when nothing but a comma stands before the arrow.
    if (names.size() < 2)
        names.clear();
    return names;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    auto lines = split_text(text, "\n");
    for (auto& line : lines)
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    return lines;
}

// Gives none for a note without a heading or without text. Field lines and text lines may come in
// any order after the heading.
std::optional<LearnedNote> parse_note(std::string_view piece, ValueReader const& read)
{
    // The caller splits at "\n## ", which leaves the mark on a note that opens the body. A heading
    // that itself begins with "## " is written as "\## ", so this loop stops at its backslash.
    while (piece.starts_with(HEADING_MARK))
        piece.remove_prefix(HEADING_MARK.size());
    auto const lines = lines_of(piece);
    LearnedNote note;
    note.heading = read(lines.front());
    if (note.heading.empty())
        return std::nullopt;
    std::vector<std::string> text_lines;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto const line = unicode::trim(lines[i]);
        if (line.empty())
            continue;
        // Entries of several "when:" lines add up, whereas a later "names:" or "status:" line
        // replaces the earlier one. Entries are kept in lower case.
        if (line.starts_with("when:")) {
            for (auto const part : guide_escapes::split(line.substr(5), ',', read.escaping))
                if (auto const entry = read(part); !entry.empty())
                    note.when.push_back(unicode::to_lower(entry));
        } else if (line.starts_with("names:")) {
            note.names.clear();
            for (auto const part : guide_escapes::split(line.substr(6), '>', read.escaping))
                if (auto name = read(part); !name.empty())
                    note.names.push_back(std::move(name));
        } else if (line.starts_with("status:")) {
            note.status = parse_status(unicode::trim(line.substr(7)), read);
        } else {
            // An escaped start such as "when\:" fails the field tests above and so arrives here,
            // where it becomes "when:" again.
            text_lines.push_back(read(line));
        }
    }
    note.text = join_texts(text_lines, " ");
    if (note.names.empty())
        note.names = names_from_text(note.text);
    if (note.text.empty())
        return std::nullopt;
    return note;
}

// Uses the error-code overload, so a missing or unreadable file gives none instead of an
// exception.
std::optional<fs::file_time_type> modified_time(fs::path const& path)
{
    std::error_code error;
    auto const time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

} // namespace

// The exe is lower-cased just as `parse_guide_md` does it, so a new guide and one read from disk
// hold it in the same form.
LearnedGuide new_learned_guide(std::string app, std::string_view exe, fs::path path)
{
    LearnedGuide guide;
    guide.app = std::move(app);
    guide.exe = unicode::to_lower(exe);
    guide.path = std::move(path);
    return guide;
}

std::string render_guide_md(LearnedGuide const& guide)
{
    GuideWriter plain(false);
    // The answer covers the whole guide only once rendering is finished. A `when` entry "save,
    // export" would come back as two entries, so it sets the flag and the second pass writes
    // "save\, export".
    render_guide(guide, plain, false);
    if (!plain.needs_escapes())
        return plain.take();
    // Only a guide holding a value that plain text cannot carry is written with escapes.
    GuideWriter escaped(true);
    render_guide(guide, escaped, true);
    return escaped.take();
}

// On failure the error is returned and `guide.modified` keeps its old value; on success it takes
// the time of the file just written.
Result<void> write_guide_md(LearnedGuide& guide)
{
    // A bare file name has no parent, and creating an empty path would be an error.
    if (guide.path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(guide.path.parent_path(), error);
        if (error)
            return fail("could not create {}: {}", guide.path.parent_path().string(), error.message());
    }
    // For `guide.md` this gives `guide.md.tmp` in the same folder.
    auto temp_path = guide.path;
    temp_path.replace_extension("md.tmp");
    TRY(write_file_atomically(guide.path, render_guide_md(guide), 0644, temp_path));
    guide.modified = modified_time(guide.path);
    return {};
}

// Gives none when the header is not opened or closed, when the title pattern does not compile, or
// when there is neither an exe nor a pattern to match a window by.
std::optional<LearnedGuide> parse_guide_md(std::string_view original, fs::path const& path)
{
    std::string text;
    text.reserve(original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
        if (!(original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n'))
            text += original[i];

    // The views below all point into the local `text`, so whatever the guide keeps must be copied
    // out of it, which `read` does by returning strings.
    std::string_view view = text;
    if (!view.starts_with("---\n"))
        return std::nullopt;
    auto const rest = view.substr(4);
    std::string_view header;
    std::string_view body;
    if (auto const close = rest.find("\n---\n"); close != std::string_view::npos) {
        header = rest.substr(0, close);
        body = rest.substr(close + 5);
    } else if (rest.size() >= 4 && rest.ends_with("\n---")) {
        header = rest.substr(0, rest.size() - 4);
    } else {
        return std::nullopt;
    }

    // Key and raw value of every header line, in order; whether the file declares escapes decides
    // how every value of it is read, so that is looked up first.
    std::vector<std::pair<std::string_view, std::string_view>> header_lines;
    for (auto const line : lines_of(header)) {
        // Only the first colon divides key from value, so a pattern such as "(?:Draft|Final)"
        // stays whole.
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        header_lines.emplace_back(unicode::trim(line.substr(0, colon)), line.substr(colon + 1));
    }
    ValueReader read;
    for (auto const& [key, value] : header_lines)
        if (key == guide_escapes::MARKER_KEY)
            read.escaping = unicode::trim(value) == guide_escapes::MARKER_VALUE;

    LearnedGuide guide;
    guide.path = path;
    std::string pattern;
    for (auto const& [key, raw] : header_lines) {
        if (key == "app") {
            guide.app = read(raw);
        } else if (key == "exe") {
            if (auto const value = read(raw); value.empty())
                guide.exe.reset();
            else
                guide.exe = unicode::to_lower(value);
        } else if (key == "window_title_pattern") {
            pattern = read(raw);
        }
    }
    if (!pattern.empty()) {
        auto compiled = Regex::compile(pattern);
        if (!compiled)
            return std::nullopt;
        guide.window_title_pattern = std::move(*compiled);
    } else if (!guide.exe) {
        return std::nullopt;
    }

    // A note that cannot be parsed is dropped without rejecting the rest of the guide.
    for (auto const piece : split_text(body, "\n## "))
        if (auto note = parse_note(piece, read))
            guide.notes.push_back(std::move(*note));
    return guide;
}

std::optional<LearnedGuide> read_guide_file(fs::path const& path)
{
    // Taken before the content is read: if the file is changed in between, the guide carries the
    // older time, and a later comparison can still notice the change.
    auto const modified = modified_time(path);
    if (!modified)
        return std::nullopt;
    auto const text = read_file_if_exists(path);
    if (!text || !*text || !unicode::is_valid_utf8(**text))
        return std::nullopt;
    auto guide = parse_guide_md(**text, path);
    if (!guide) {
        LOG.warn("skipping learned guide at {}: no exe or window_title_pattern", path.string());
        return std::nullopt;
    }
    guide->modified = modified;
    return guide;
}

// Looks for `guide.md` one level down, in each entry of the folder. Entries without a usable one
// are skipped, and the guides keep the order of the listing.
std::vector<LearnedGuide> read_learned_folder(fs::path const& folder)
{
    std::vector<LearnedGuide> guides;
    DirListing listing(folder);
    while (auto entry = next_dir_entry(listing))
        if (auto guide = read_guide_file(entry->path() / "guide.md"))
            guides.push_back(std::move(*guide));
    return guides;
}

} // namespace korivane
