/*
 * Turns user text and recorded frames into the names, folders and links of an export. The
 * functions keep no state between calls, so their order does not matter. Each hands back a string
 * or a path, and typed_folder reports input it cannot use as a failed Result.
 */
#include "history/export_rules.h"

#include "util/unicode.h"

namespace korivane {

using unicode::code_points;
using unicode::to_lower;
using unicode::to_utf32;
using unicode::to_utf8;
using unicode::trim;

namespace {

constexpr std::size_t SLUG_LIMIT = 60;
constexpr std::size_t SLUG_CUT_FROM = 30;

bool is_ascii_alnum(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

} // namespace

// ASCII letters and digits are kept in lower case and a run of anything else becomes one hyphen,
// so "Fix: the Bug!" gives "fix-the-bug"; text with no such letters or digits gives "session".
std::string slugify(std::string_view text)
{
    std::string slug;
    bool stopped = false;
    for (char32_t const c : code_points(text)) {
        for (char32_t const lowered : to_utf32(to_lower(to_utf8(c)))) {
            if (slug.size() >= SLUG_LIMIT) {
                stopped = true;
                break;
            }
            if (is_ascii_alnum(lowered))
                slug.push_back(static_cast<char>(lowered));
            else if (!slug.empty() && slug.back() != '-')
                slug.push_back('-');
        }
        if (stopped)
            break;
    }
    // A slug at the limit may end inside a word, so it goes back to its last hyphen, unless that
    // would leave fewer than 30 characters.
    if (slug.size() >= SLUG_LIMIT) {
        auto const last_hyphen = slug.rfind('-');
        if (last_hyphen != std::string::npos && last_hyphen >= SLUG_CUT_FROM)
            slug.resize(last_hyphen);
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? std::string("session") : slug;
}

std::string one_line(std::string_view text)
{
    std::string flat;
    flat.reserve(text.size());
    // Works byte by byte: in UTF-8 the replaced characters never occur inside a longer sequence.
    for (char const c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            flat.push_back(' ');
        else if (c == '"')
            flat.push_back('\'');
        else
            flat.push_back(c);
    }
    return std::string(trim(flat));
}

std::filesystem::path default_export_dir(Paths const& paths)
{
    if (auto const documents = paths.documents_dir())
        return *documents / "Korivane" / "exports";
    return std::filesystem::path(".") / "Documents" / "Korivane" / "exports";
}

Result<std::filesystem::path> typed_folder(std::string_view typed,
                                           std::optional<std::filesystem::path> const& home)
{
    if (typed.find('\0') != std::string_view::npos)
        return fail("a folder path cannot hold a NUL character");
    if (typed == "~" || typed.starts_with("~/")) {
        if (!home)
            return fail(
                "\"{}\" starts at the home folder, and this system names none: type a full folder path "
                "that starts with /",
                typed);
        typed.remove_prefix(1);
        // Extra slashes must go, because joining an absolute path replaces the left side: "~//a"
        // would give "/a" instead of a folder under home.
        while (typed.starts_with('/'))
            typed.remove_prefix(1);
        return typed.empty() ? *home : *home / std::filesystem::path(typed);
    }
    std::filesystem::path path(typed);
    // A path such as "~name/a" is refused here too, since only a plain ~ is expanded.
    if (!path.is_absolute())
        return fail("\"{}\" is not a full folder path: type one that starts with / or ~/", typed);
    return path;
}

std::optional<std::string> screenshot_link(std::span<FrameEntry const> frames, ExportOptions const& options,
                                           std::uint64_t turn, std::uint64_t step_in_turn)
{
    for (auto const& entry : frames) {
        if (entry.turn != turn || entry.step_in_turn != step_in_turn)
            continue;
        // The first entry for the step decides: if it has no name there is no link, even when a
        // later entry matches.
        if (!entry.name)
            return std::nullopt;
        return (options.annotated() ? "steps-annotated/" : "steps/") + *entry.name;
    }
    return std::nullopt;
}

} // namespace korivane
