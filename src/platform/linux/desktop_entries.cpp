/*
 * Finds the display name of a window's application by matching the window against installed menu
 * entries. The folder list sets the precedence, load() walks those folders in that order and
 * parses each file into an entry, and find_name() searches the resulting list. Because the search
 * returns the first match, the order in which load() appends entries decides between equals. The
 * catalog is filled once and only read afterwards, so later changes on disk are not seen.
 */
#include "platform/linux/desktop_entries.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "util/file_io.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

std::string_view trim_ascii(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A carriage return is dropped only at the end, which lets files with CRLF line endings parse
    // like the others.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Undoes the escapes of a string value (\s, \n, \t, \r, \\).
std::string unescape(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        // Covers the doubled backslash, and for an unknown escape drops the backslash and keeps
        // the character.
        default:
            out.push_back(value[i]);
            break;
        }
    }
    return out;
}

// The words of an Exec line, with double-quoted words kept whole.
std::vector<std::string> exec_words(std::string_view exec)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool in_word = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char const c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                word.push_back(exec[++i]);
            else if (c == '"')
                quoted = false;
            else
                word.push_back(c);
        } else if (c == '"') {
            quoted = true;
            // Set at the quote itself, so that "" counts as an empty word rather than as nothing.
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(std::move(word));
            // The moved-from string has no specified content, so it is cleared before the next
            // word.
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    // The last word has no blank after it; an unclosed quote also ends here, with what was
    // gathered so far.
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

// The program an Exec line starts: launchers written as "env VAR=value program" name it later.
std::string exec_program(std::string_view exec)
{
    // For "env LANG=C /usr/bin/app -x" the words are env, LANG=C, /usr/bin/app and -x; the loop
    // skips LANG=C and the result is "/usr/bin/app". An Exec that is empty or holds only the
    // prefix gives an empty string.
    auto const words = exec_words(exec);
    std::size_t i = 0;
    if (i < words.size() && std::filesystem::path(words[i]).filename() == "env") {
        ++i;
        while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with('-')))
            ++i;
    }
    return i < words.size() ? words[i] : std::string {};
}

bool names_executable(std::string const& program, std::filesystem::path const& exe)
{
    if (program.empty())
        return false;
    std::filesystem::path const path(program);
    // An equal file name is enough, whatever the folders, since Exec often gives a bare command
    // such as "app".
    if (path.filename() == exe.filename())
        return true;
    // canonical() would resolve a relative path against the current directory, which says nothing
    // about the entry.
    if (!path.is_absolute())
        return false;
    std::error_code error;
    // Follows symbolic links, so /usr/bin/app linked to /opt/app/run matches an exe of
    // /opt/app/run. The comparison is textual, so exe has to be a resolved path already.
    auto const resolved = std::filesystem::canonical(path, error);
    return !error && resolved == exe;
}

} // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text)
{
    DesktopEntry entry;
    bool in_group = false;
    bool application = false;
    bool hidden = false;
    std::string exec;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto const line = trim_ascii(text.substr(0, end));
        // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header switches reading off, so the Name and Exec of an action group
            // do not overwrite the main ones.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group)
            continue;
        // Splits at the first equals sign, so "Exec=env A=1 app" keeps "env A=1 app" whole as its
        // value.
        auto const equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto const key = trim_ascii(line.substr(0, equals));
        auto const value = trim_ascii(line.substr(equals + 1));
        // Keys are compared exactly, so a translated "Name[de]" is ignored; a key that is repeated
        // takes its last value.
        if (key == "Type")
            application = value == "Application";
        else if (key == "Name")
            entry.name = unescape(value);
        else if (key == "StartupWMClass")
            entry.startup_wm_class = unescape(value);
        else if (key == "Exec")
            exec = unescape(value);
        else if (key == "TryExec")
            entry.try_exec = unescape(value);
        else if (key == "Hidden")
            hidden = value == "true";
        else if (key == "NoDisplay")
            entry.no_display = value == "true";
    }
    entry.name = std::string(unicode::trim(entry.name));
    if (!application || hidden || entry.name.empty())
        return std::nullopt;
    entry.exec_program = exec_program(exec);
    return entry;
}

std::vector<std::filesystem::path> application_entry_dirs(char const* xdg_data_home, char const* home,
                                                          char const* xdg_data_dirs)
{
    std::vector<std::filesystem::path> dirs;
    // Relative paths in these variables are invalid and are ignored, as the base-directory rules say.
    if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute())
        dirs.emplace_back(std::filesystem::path(xdg_data_home) / "applications");
    else if (home && std::filesystem::path(home).is_absolute())
        dirs.emplace_back(std::filesystem::path(home) / ".local/share/applications");

    // An empty variable counts as unset.
    std::string_view data_dirs =
        xdg_data_dirs && *xdg_data_dirs ? xdg_data_dirs : "/usr/local/share:/usr/share";
    while (!data_dirs.empty()) {
        auto const colon = data_dirs.find(':');
        std::filesystem::path const dir(std::string(data_dirs.substr(0, colon)));
        data_dirs = colon == std::string_view::npos ? std::string_view {} : data_dirs.substr(colon + 1);
        // Also drops the empty pieces of a list such as "/a::/b", which gives only /a/applications
        // and /b/applications.
        if (dir.is_absolute())
            dirs.push_back(dir / "applications");
    }
    return dirs;
}

DesktopEntryCatalog DesktopEntryCatalog::load(std::vector<std::filesystem::path> const& dirs)
{
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen_ids;
    for (auto const& dir : dirs) {
        // Fresh for each folder, so a missing or unreadable one ends only its own walk and the
        // next is still read.
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(error))
                files.push_back(it->path());
        }
        // Directory iteration has no specified order; sorting makes the first match the same on
        // every run.
        std::ranges::sort(files);
        for (auto const& file : files) {
            // The same relative path in an earlier folder wins, even when that entry is hidden.
            auto const id = file.lexically_relative(dir).generic_string();
            // The id is recorded before the file is read, so an entry that fails to parse still
            // hides its namesakes in later folders.
            if (!seen_ids.insert(id).second)
                continue;
            auto text = read_file_if_exists(file);
            if (!text || !*text)
                continue;
            if (auto entry = parse_desktop_entry(**text))
                entries.push_back(std::move(*entry));
        }
    }
    return DesktopEntryCatalog(std::move(entries));
}

std::optional<std::string> DesktopEntryCatalog::find_name(std::string_view class_name,
                                                          std::string_view instance_name,
                                                          std::string const& exe_path) const
{
    auto const by_class = [&](std::string_view wanted) {
        return [wanted](DesktopEntry const& e) {
            // An empty name must not match, or it would pick the first entry that has no
            // StartupWMClass.
            return !wanted.empty() && equals_ignoring_ascii_case(e.startup_wm_class, wanted);
        };
    };
    std::filesystem::path const exe(exe_path);
    auto const by_program = [&](DesktopEntry const& e) {
        return !exe_path.empty() &&
               (names_executable(e.exec_program, exe) || names_executable(e.try_exec, exe));
    };

    auto const first_match = [&](auto const& matches) -> std::optional<std::string> {
        // Two passes over the list: the first takes entries with no_display false, the second
        // those with it true.
        for (bool const shown : { true, false })
            for (auto const& e : m_entries)
                if (e.no_display != shown && matches(e))
                    return e.name;
        return std::nullopt;
    };
    // Each criterion runs through both passes before the next is tried, so a NoDisplay entry that
    // matches the class beats a shown one that matches only the instance or the program.
    if (auto name = first_match(by_class(class_name)))
        return name;
    if (auto name = first_match(by_class(instance_name)))
        return name;
    return first_match(by_program);
}

} // namespace korivane
