#include "packs/learned_guide.h"

#include <charconv>
#include <system_error>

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
constexpr std::string_view REASON_KEY = ", reason ";

// Line breaks of every kind, so that a field written on one line reads back as that one line.
std::string one_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (auto it = unicode::code_points(text).begin(); it != unicode::code_points(text).end(); ++it) {
        char32_t const c = *it;
        if (c == U'\r' || c == U'\n' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029')
            out += ' ';
        else
            out.append(text.substr(it.byte_offset(), it.byte_length()));
    }
    return out;
}

std::vector<std::string> one_line_all(std::vector<std::string> const& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (auto const& text : texts)
        out.push_back(one_line(text));
    return out;
}

std::string status_text(NoteStatus const& status)
{
    if (auto const* confirmed = std::get_if<ConfirmedStatus>(&status)) {
        auto text = fmt::format("confirmed {}, last {}", confirmed->count, confirmed->last);
        if (!confirmed->app.empty())
            text += fmt::format(", app {}", confirmed->app);
        return text;
    }
    auto const& withheld = std::get<WithheldStatus>(status);
    auto text = fmt::format("withheld {}, sessions {}", withheld.since, withheld.sessions);
    if (!withheld.app.empty())
        text += fmt::format(", app {}", withheld.app);
    text += fmt::format(", reason {}", withheld.reason);
    return text;
}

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

std::string trimmed(std::string_view text)
{
    return std::string(unicode::trim(text));
}

NoteStatus parse_status(std::string_view value)
{
    std::string reason;
    auto rest = value;
    if (auto const at = value.find(REASON_KEY); at != std::string_view::npos) {
        reason = trimmed(value.substr(at + REASON_KEY.size()));
        rest = value.substr(0, at);
    }
    auto const pieces = split_text(rest, ",");
    auto const head = unicode::trim(pieces.front());
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto const piece = unicode::trim(pieces[i]);
        auto const space = piece.find(' ');
        if (space == std::string_view::npos)
            continue;
        auto key = trimmed(piece.substr(0, space));
        auto found = trimmed(piece.substr(space + 1));
        std::erase_if(keys, [&](auto const& entry) { return entry.first == key; });
        keys.emplace_back(std::move(key), std::move(found));
    }
    auto key_value = [&](std::string_view key) -> std::optional<std::string> {
        for (auto const& [name, found] : keys)
            if (name == key)
                return found;
        return std::nullopt;
    };

    auto const space = head.find(' ');
    if (space == std::string_view::npos)
        return std::monostate {};
    auto const word = head.substr(0, space);
    auto const after = trimmed(head.substr(space + 1));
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
    std::size_t start = arrow;
    while (start > 0 && !is_cut_mark(text[start - 1]))
        --start;
    auto end = text.find_first_of(",;", start);
    if (end == std::string_view::npos)
        end = text.size();
    auto path = unicode::trim(text.substr(start, end - start));
    if (auto const stop = path.find(". "); stop != std::string_view::npos)
        path = path.substr(0, stop);
    while (path.ends_with('.'))
        path.remove_suffix(1);
    std::vector<std::string> names;
    for (auto const part : split_text(path, ">"))
        if (auto const name = unicode::trim(part); !name.empty())
            names.emplace_back(name);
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

std::optional<LearnedNote> parse_note(std::string_view piece)
{
    while (piece.starts_with(HEADING_MARK))
        piece.remove_prefix(HEADING_MARK.size());
    auto const lines = lines_of(piece);
    LearnedNote note;
    note.heading = trimmed(lines.front());
    if (note.heading.empty())
        return std::nullopt;
    std::vector<std::string> text_lines;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto const line = unicode::trim(lines[i]);
        if (line.empty())
            continue;
        if (line.starts_with("when:")) {
            for (auto const part : split_text(line.substr(5), ","))
                if (auto const entry = unicode::trim(part); !entry.empty())
                    note.when.push_back(unicode::to_lower(entry));
        } else if (line.starts_with("names:")) {
            note.names.clear();
            for (auto const part : split_text(line.substr(6), ">"))
                if (auto const name = unicode::trim(part); !name.empty())
                    note.names.emplace_back(name);
        } else if (line.starts_with("status:")) {
            note.status = parse_status(unicode::trim(line.substr(7)));
        } else {
            text_lines.emplace_back(line);
        }
    }
    note.text = join_texts(text_lines, " ");
    if (note.names.empty())
        note.names = names_from_text(note.text);
    if (note.text.empty())
        return std::nullopt;
    return note;
}

std::optional<fs::file_time_type> modified_time(fs::path const& path)
{
    std::error_code error;
    auto const time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

} // namespace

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
    std::string text = "---\n";
    text += fmt::format("app: {}\n", one_line(guide.app));
    if (guide.exe)
        text += fmt::format("exe: {}\n", one_line(*guide.exe));
    if (guide.window_title_pattern)
        text += fmt::format("window_title_pattern: {}\n", one_line(guide.window_title_pattern->pattern()));
    text += "---\n";
    bool first = true;
    for (auto const& note : guide.notes) {
        if (!first)
            text += '\n';
        first = false;
        text += fmt::format("## {}\n", one_line(note.heading));
        if (!note.when.empty())
            text += fmt::format("when: {}\n", join_texts(one_line_all(note.when), ", "));
        if (!note.names.empty())
            text += fmt::format("names: {}\n", join_texts(one_line_all(note.names), " > "));
        if (!std::holds_alternative<std::monostate>(note.status))
            text += fmt::format("status: {}\n", one_line(status_text(note.status)));
        text += one_line(note.text);
        text += '\n';
    }
    return text;
}

Result<void> write_guide_md(LearnedGuide& guide)
{
    if (guide.path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(guide.path.parent_path(), error);
        if (error)
            return fail("could not create {}: {}", guide.path.parent_path().string(), error.message());
    }
    auto temp_path = guide.path;
    temp_path.replace_extension("md.tmp");
    TRY(write_file_atomically(guide.path, render_guide_md(guide), 0644, temp_path));
    guide.modified = modified_time(guide.path);
    return {};
}

std::optional<LearnedGuide> parse_guide_md(std::string_view original, fs::path const& path)
{
    std::string text;
    text.reserve(original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
        if (!(original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n'))
            text += original[i];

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

    LearnedGuide guide;
    guide.path = path;
    std::string pattern;
    for (auto const line : lines_of(header)) {
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto const key = unicode::trim(line.substr(0, colon));
        auto const value = unicode::trim(line.substr(colon + 1));
        if (key == "app") {
            guide.app = std::string(value);
        } else if (key == "exe") {
            if (value.empty())
                guide.exe.reset();
            else
                guide.exe = unicode::to_lower(value);
        } else if (key == "window_title_pattern") {
            pattern = std::string(value);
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

    for (auto const piece : split_text(body, "\n## "))
        if (auto note = parse_note(piece))
            guide.notes.push_back(std::move(*note));
    return guide;
}

std::optional<LearnedGuide> read_guide_file(fs::path const& path)
{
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
