#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/regex.h"
#include "util/result.h"

// A learned guide: the notes kept about one application in its own `guide.md`, readable and
// editable by the user, and how that file is written and read.
namespace korivane {

struct ConfirmedStatus {
    std::uint32_t count = 1;
    // The date of the last confirmation ("%Y-%m-%d"); may be empty.
    std::string last;
    // The application's version at that time; may be empty.
    std::string app;

    bool operator==(ConfirmedStatus const&) const = default;
};

struct WithheldStatus {
    std::string since;
    std::uint32_t sessions = 0;
    std::string app;
    std::string reason;

    bool operator==(WithheldStatus const&) const = default;
};

// No status line, confirmed, or withheld (kept in the file, left out of prompts).
using NoteStatus = std::variant<std::monostate, ConfirmedStatus, WithheldStatus>;

inline bool is_withheld(NoteStatus const& status)
{
    return std::holds_alternative<WithheldStatus>(status);
}

struct LearnedNote {
    // What the note is about; one line, never empty.
    std::string heading;
    // Lower-cased words that say when the note applies.
    std::vector<std::string> when;
    // The path of named steps that leads to the heading's target.
    std::vector<std::string> names;
    // The note itself, one line.
    std::string text;
    NoteStatus status;

    bool operator==(LearnedNote const&) const = default;
};

struct LearnedGuide {
    // The file's last-write time as last read or written; absent for a guide never written.
    std::optional<std::filesystem::file_time_type> modified;
    std::string app;
    std::vector<LearnedNote> notes;
    std::filesystem::path path;
    // Lower-cased executable stem; never present and empty in a guide read from a file.
    std::optional<std::string> exe;
    // Searched anywhere in a window title; its source text is written back as it stands.
    std::optional<Regex> window_title_pattern;
    // Set while the file on disk changed into something that does not read: the guide is then
    // neither sent nor written, so the user's edit is never overwritten.
    bool unreadable = false;
};

LearnedGuide new_learned_guide(std::string app, std::string_view exe, std::filesystem::path path);

// The whole text of `guide.md`. A value that the reader would take for structure (a line break, a
// heading mark or field name at a line's start, a list separator, blanks at its ends) is escaped,
// and the header then declares the escapes (see guide_escapes.h); any other guide is written plain.
std::string render_guide_md(LearnedGuide const& guide);

// Writes "guide.md.tmp" beside the guide and renames it over `guide.md`, creating the folders;
// on success `modified` is the new file's time (absent when it cannot be read back).
Result<void> write_guide_md(LearnedGuide& guide);

// The guide in a file's text; none when the header is missing or malformed, or names neither an
// exe nor a pattern that compiles.
std::optional<LearnedGuide> parse_guide_md(std::string_view text, std::filesystem::path const& path);

// Reads one `guide.md`; none (quietly) when it is missing, unreadable or not UTF-8, and with a
// warning when its text is not a guide.
std::optional<LearnedGuide> read_guide_file(std::filesystem::path const& path);

// Every guide of the learned folder (one sub-folder per application), in listing order.
std::vector<LearnedGuide> read_learned_folder(std::filesystem::path const& folder);

} // namespace korivane
