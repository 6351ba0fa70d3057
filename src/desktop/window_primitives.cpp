/*
 * Answers questions about desktop windows by reading facts from the caller's Windows object and
 * reducing them to rectangles, titles, executable names, application keys and presence codes.
 * Nothing is cached between calls, so two calls may see different states of the same window. A
 * window whose facts cannot be read gives an empty or negative answer instead of an error.
 * Executable lookups run from process id to path to stem, and the application key builds on that
 * stem to recognise a frame host.
 */
#include "desktop/window_primitives.h"

#include <filesystem>

#include <fmt/format.h>

#include "gfx/geometry.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::capture::win" };

// Owner chains are short; the bound only guards against a cycle of owners.
constexpr int MAX_OWNER_CHAIN = 64;

} // namespace

std::optional<Rect> window_frame_rect(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts)
        return std::nullopt;
    return window_frame_rect(*facts);
}

std::optional<Rect> window_frame_rect(WindowFacts const& facts)
{
    // The frame wins whenever it is present. A frame that is present but empty is rejected below
    // and does not fall back to the window rectangle.
    auto const rect = facts.frame_rect ? facts.frame_rect : facts.window_rect;
    // The signed cast also rejects sizes too large for 32 signed bits: a width of 4294967295
    // becomes -1 and fails the test, just as 0 does.
    if (!rect || static_cast<std::int32_t>(rect->width) < 1 || static_cast<std::int32_t>(rect->height) < 1)
        return std::nullopt;
    return rect;
}

std::string title_of(WindowFacts const& facts, std::size_t units)
{
    return first_utf16_units(facts.title, units);
}

std::string window_title(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    return facts ? title_of(*facts, FULL_TITLE_UNITS) : std::string {};
}

std::string window_exe_path(Windows& windows, std::uint32_t process_id)
{
    if (process_id == 0)
        return {};
    return windows.process_exe_path(process_id);
}

std::optional<std::string> file_stem(std::string_view path)
{
    // Only the last extension goes: "archive.tar.gz" gives "archive.tar", and a leading dot starts
    // no extension, so ".profile" stays whole. A path ending in a slash has an empty stem and
    // gives none.
    auto const stem = std::filesystem::path(path).stem().string();
    if (stem.empty() || !unicode::is_valid_utf8(stem))
        return std::nullopt;
    return stem;
}

std::string file_name(std::string_view path)
{
    auto name = std::filesystem::path(path).filename().string();
    return unicode::is_valid_utf8(name) ? name : std::string {};
}

std::optional<std::string> process_exe_stem(Windows& windows, std::optional<WindowId> window)
{
    if (!window)
        return std::nullopt;
    auto const facts = windows.facts(*window);
    if (!facts || facts->process_id == 0)
        return std::nullopt;
    return file_stem(window_exe_path(windows, facts->process_id));
}

bool is_frame_host_name(std::string_view exe_stem)
{
    return equals_ignoring_ascii_case(exe_stem, "applicationframehost");
}

AppKey app_key_of_window(Windows& windows, WindowId window, std::uint32_t process_id)
{
    AppKey key { process_id, std::nullopt };
    // The child lookup runs only for a frame host, so keys of ordinary programs carry no hosted id
    // and same_app compares them by process alone.
    if (is_frame_host_name(file_stem(window_exe_path(windows, process_id)).value_or("")))
        key.hosted_process_id = windows.foreign_child_process_id(window);
    return key;
}

bool same_app(Windows& windows, AppKey const& key, WindowId window, std::uint32_t process_id)
{
    // The process ids are compared first, which spares the child lookup for windows of other
    // processes. With the key {500, 812}, a window of process 500 matches only if its foreign
    // child is 812; with {500, none}, any window of process 500 matches.
    if (process_id != key.process_id)
        return false;
    if (!key.hosted_process_id)
        return true;
    return windows.foreign_child_process_id(window) == key.hosted_process_id;
}

std::optional<WindowId> root_owner(Windows& windows, WindowId window)
{
    auto facts = windows.facts(window);
    if (!facts)
        return std::nullopt;
    WindowId current = window;
    // Walks up one owner per step: a dialog 30 owned by 20, itself owned by 10, ends at 10. A
    // window that names itself as owner stops the walk at once.
    for (int step = 0; step < MAX_OWNER_CHAIN && facts->owner && *facts->owner != current; ++step) {
        auto owner = windows.facts(*facts->owner);
        // An owner that can no longer be read ends the chain, and the last readable window is the
        // answer.
        if (!owner)
            break;
        // The id must be taken before the facts are replaced, because it is read out of the old
        // facts.
        current = *facts->owner;
        facts = std::move(owner);
    }
    return current;
}

std::uint8_t window_presence(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    // Visibility is tested before the minimised state, so a window that is both minimised and
    // cloaked counts as gone.
    if (!facts || !facts->visible || facts->cloaked)
        return WINDOW_GONE;
    return facts->minimized ? WINDOW_MINIMIZED : WINDOW_SHOWN;
}

bool restore_target_window(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts)
        return false;
    // A window that is not minimised is left untouched and counts as success. The facts are not
    // read again after a restore; its return value decides.
    if (facts->minimized && !windows.restore(window)) {
        LOG.warn("[target] _NET_ACTIVE_WINDOW did not take on hwnd {:#x}", window);
        return false;
    }
    return true;
}

std::string describe_window_for_prompt(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    auto const title = facts ? title_of(*facts, SHORT_TITLE_UNITS) : std::string {};
    Edges e;
    // This takes the whole window rectangle, not the visible frame that window_frame_rect prefers.
    // Without one, the edges keep their default values and the text is still produced.
    if (facts && facts->window_rect)
        e = edges_of(*facts->window_rect);
    return fmt::format("Title: '{}'\nRect: [{}, {}, {}, {}]", title, e.left, e.top, e.right, e.bottom);
}

std::string window_title_line(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    return fmt::format("Title: '{}'", facts ? title_of(*facts, SHORT_TITLE_UNITS) : std::string {});
}

} // namespace korivane
