#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window_identity.h"
#include "packs/learned_guide.h"

// The text rules of learned notes: how control names compare, which clicks may join a learned
// path, how a note is worded from its path, and which lines of the model a guide may keep.
// Pure functions.
namespace korivane {

// The comparison form of a control's name: shortcut text after a tab and access-key marks dropped,
// lower-cased, trailing dots and colons, a leading "the " and one role word ("menu", "tab" …) off.
std::string normalize_name(std::string_view name);
// Both comparison forms are non-empty and equal.
bool names_equal(std::string_view a, std::string_view b);
// The needle stands in the haystack with no letter or number right before or after it.
bool contains_whole_word(std::string_view haystack, std::string_view needle);
// "report.docx" gives "report"; a text without a short letter-and-digit extension is returned as it came.
std::string strip_file_extension(std::string_view text);
// The part of a window title that names the open document, in comparison form.
std::string document_name_from_title(std::string_view title, WindowIdentity const& identity);
// A click that may become part of a learned path: a button-like role and a short name that names
// no file, address or document.
bool learnable_click(std::string_view role, std::string_view name, WindowIdentity const& identity);
// The distinct words of the names (confirmation names skipped), in the order first found.
std::vector<std::string> path_words(std::vector<std::string> const& names);
// The words of a text that say what to look for, not how to operate the interface.
std::vector<std::string> content_words(std::string_view text);
// The name a path leads to: its last, stepping back over a closing "OK" or "Cancel" when the path
// is long enough.
std::string path_heading(std::vector<std::string> const& names);
// Gives the note a new path, keeping the line the model wrote for it.
void set_note_path(LearnedNote& note, std::vector<std::string> const& path);
// The line the model wrote for the note, after the path.
std::optional<std::string> note_line(LearnedNote const& note);
// The request for the model to write (no line yet) or rewrite a note's line.
std::string learned_request_text(std::string_view app, std::string_view heading, std::string_view path,
                                 std::optional<std::string_view> line);

// The model's line on one line, without surrounding quotes.
std::string clean_note_line(std::string_view text);

enum class LineRefusal { content, language, repeat };

// Which check refuses the cleaned line, or none when the guide may keep it: no addresses, file or
// document names, or numbers; in the request's language; more than the path's own words.
std::optional<LineRefusal> check_note_line(std::string_view line, LearnedNote const& note,
                                           std::string_view app, WindowIdentity const& identity,
                                           std::string_view request_text);

} // namespace korivane
