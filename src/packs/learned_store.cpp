/*
 * Keeps the learned guides in memory in step with their `guide.md` files and holds the bookkeeping
 * of a running task. Guides are read at start-up or when a window first needs one, refreshed by
 * comparing file times, and written back after a change. Notes are remembered by position, not by
 * pointer, so an operation that removes a note, re-reads a file or deletes a guide also has to
 * shift or drop the positions held in the store. New guides are appended at the end, which leaves
 * earlier positions valid.
 */
#include "packs/learned_store.h"

#include <algorithm>
#include <system_error>

#include "packs/words.h"
#include "platform/recycle_bin.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/lowercase_less.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

constexpr log::Target LOG { "korivane_backend_lib::packs::learn" };

std::size_t withheld_count(LearnedGuide const& guide)
{
    return static_cast<std::size_t>(
        std::count_if(guide.notes.begin(), guide.notes.end(),
                      [](LearnedNote const& note) { return is_withheld(note.status); }));
}

std::optional<fs::file_time_type> file_time(fs::path const& path)
{
    std::error_code error;
    auto const time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

// Drops every remembered position into one guide.
void forget_positions(LearnedGuides& store, std::size_t guide)
{
    auto in_guide = [guide](NotePosition const& position) { return position.guide == guide; };
    std::erase_if(store.prompt_notes, in_guide);
    std::erase_if(store.confirmed_in_run, in_guide);
    if (store.last_note && in_guide(*store.last_note))
        store.last_note.reset();
    if (store.rewrite_request && in_guide(store.rewrite_request->note))
        store.rewrite_request.reset();
    // The step itself stays pending, so the next click can still be judged; it merely no longer
    // names a note.
    if (store.pending_step && store.pending_step->matched && in_guide(store.pending_step->note))
        store.pending_step->matched = false;
}

} // namespace

// Works by code point, so a letter of several bytes is copied whole and another character gives a
// single "_": "my app.v2" becomes "my_app_v2". Different names can share a folder ("a b" and
// "a_b"), which is why a guide loaded from there is checked against the window.
std::string guide_folder_name(std::string_view exe)
{
    std::string folder;
    for (auto it = unicode::code_points(exe).begin(); it != unicode::code_points(exe).end(); ++it) {
        if (*it == U'-' || is_alphanumeric(*it))
            folder.append(exe.substr(it.byte_offset(), it.byte_length()));
        else
            folder += '_';
    }
    // An empty name would put the guide straight into the learned folder.
    return folder.empty() ? "_" : folder;
}

fs::path guide_path_for_exe(fs::path const& root, std::string_view exe)
{
    return root / guide_folder_name(exe) / "guide.md";
}

LearnedGuides learned_load_all(fs::path const& learned_folder)
{
    LearnedGuides store;
    store.root = learned_folder;
    store.guides = read_learned_folder(learned_folder);
    for (auto const& guide : store.guides)
        LOG.info("[guide] '{}': {} notes ({} withheld) from {}", guide.app, guide.notes.size(),
                 withheld_count(guide), guide.path.string());
    return store;
}

LearnedGuides learned_disabled(fs::path const& learned_folder)
{
    LOG.info("[guide] learned notes off (LEARNED_NOTES=false)");
    LearnedGuides store;
    store.root = learned_folder;
    store.off = true;
    return store;
}

bool guide_matches_identity(LearnedGuide const& guide, WindowIdentity const& identity)
{
    if (guide.exe)
        return equals_ignoring_ascii_case(*guide.exe, identity.exe_stem);
    return guide.window_title_pattern && guide.window_title_pattern->is_match(identity.title);
}

// The first guide in memory that matches wins, and the disk is read when none does. Loading
// appends to `guides`, which may move them in memory: take references to a guide after this call,
// not before.
std::optional<std::size_t> learned_load_guide(LearnedGuides& store, WindowIdentity const& identity)
{
    for (std::size_t i = 0; i < store.guides.size(); ++i)
        if (guide_matches_identity(store.guides[i], identity))
            return i;
    auto guide = read_guide_file(guide_path_for_exe(store.root, identity.exe_stem));
    if (!guide || !guide_matches_identity(*guide, identity))
        return std::nullopt;
    LOG.info("[guide] '{}': {} notes from {} (new since startup)", guide->app, guide->notes.size(),
             guide->path.string());
    store.guides.push_back(std::move(*guide));
    return store.guides.size() - 1;
}

// Any difference in file time counts, an older time included, so a restored backup is read too.
// The time is taken before the text: an edit that lands between the two leaves an old time behind
// and is picked up by the next call. Callers must look at the result, because after `reread` the
// positions they hold may name other notes.
GuideRefresh learned_refresh_guide(LearnedGuides& store, std::size_t index)
{
    auto& guide = store.guides[index];
    auto const unchanged = guide.unreadable ? GuideRefresh::unreadable : GuideRefresh::unchanged;
    auto const on_disk = file_time(guide.path);
    if (!on_disk && !guide.modified)
        return unchanged;
    if (on_disk && guide.modified && *on_disk == *guide.modified)
        return unchanged;

    forget_positions(store, index);
    if (!on_disk) {
        LOG.info("[guide] '{}': {} was deleted -- the guide starts empty", guide.app, guide.path.string());
        // The application's name, exe and path stay, so a later write can create the file again.
        guide.notes.clear();
        guide.modified.reset();
        guide.unreadable = false;
        return GuideRefresh::reread;
    }
    auto const text = read_file_if_exists(guide.path);
    std::optional<LearnedGuide> parsed;
    if (text && *text && unicode::is_valid_utf8(**text))
        parsed = parse_guide_md(**text, guide.path);
    if (!parsed) {
        LOG.warn("[guide] {} no longer parses -- not sent or written until it does", guide.path.string());
        // Remembering the broken file's time stops it from being read and logged again on each
        // call; the next edit changes the time and gets a new attempt.
        guide.modified = on_disk;
        guide.unreadable = true;
        return GuideRefresh::unreadable;
    }
    parsed->modified = on_disk;
    guide = std::move(*parsed);
    LOG.info("[guide] '{}': {} changed on disk -- re-read, {} notes", guide.app, guide.path.string(),
             guide.notes.size());
    return GuideRefresh::reread;
}

void learned_write_guide(std::vector<LearnedGuide>& guides, std::size_t index)
{
    auto& guide = guides[index];
    if (guide.unreadable)
        return;
    // A successful write also stores the new file time in `modified`, so the next refresh does not
    // take it for a user's edit.
    if (auto written = write_guide_md(guide); !written)
        LOG.warn("[guide] could not write {}: {}", guide.path.string(), written.error().render());
}

// Removing note 2 turns a position 4 into 3, drops 2 and leaves 1 alone; positions into other
// guides are untouched. The file is not written here: that is left to the caller.
void learned_remove_note(LearnedGuides& store, std::size_t guide, std::size_t note)
{
    auto& notes = store.guides[guide].notes;
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(note));

    // Some position of the same guide after the removed note moves up by one; the removed one goes.
    auto shift = [&](NotePosition& position) -> bool {
        if (position.guide != guide)
            return true;
        if (position.note == note)
            return false;
        if (position.note > note)
            --position.note;
        return true;
    };
    if (store.last_note && !shift(*store.last_note))
        store.last_note.reset();
    if (store.rewrite_request && !shift(store.rewrite_request->note))
        store.rewrite_request.reset();
    if (store.pending_step && store.pending_step->matched && !shift(store.pending_step->note))
        store.pending_step->matched = false;
    for (auto* list : { &store.prompt_notes, &store.confirmed_in_run })
        std::erase_if(*list, [&](NotePosition& position) { return !shift(position); });
}

Result<void> learned_delete_guide(LearnedGuides& store, Trash& trash, std::string_view exe)
{
    auto const found = std::find_if(store.guides.begin(), store.guides.end(), [&](LearnedGuide const& guide) {
        return guide.exe && *guide.exe == exe;
    });
    if (found == store.guides.end())
        return {};
    std::error_code error;
    // The link itself is examined, not its target, so a link to nothing still counts as present. A
    // failed move returns here with the guide still in memory.
    if (fs::exists(fs::symlink_status(found->path, error)))
        TRY(move_to_recycle_bin(trash, found->path));
    auto const folder = found->path.parent_path();
    if (fs::is_directory(folder, error) && fs::is_empty(folder, error) && !error)
        (void)move_to_recycle_bin(trash, folder);
    LOG.info("[guide] '{}': deleted from Settings -- {} to the trash", found->app, found->path.string());

    // Guides after the erased one move up by one, and counted sessions are keyed by guide position
    // too, so whatever holds a position is cleared here rather than shifted.
    learned_reset_pending(store);
    store.prompt_notes.clear();
    store.rewrite_request.reset();
    store.counted_sessions.clear();
    store.guides.erase(found);
    return {};
}

std::vector<LearnedGuideSummary> learned_summaries(LearnedGuides& store)
{
    if (store.off)
        return {};
    for (auto& guide : read_learned_folder(store.root)) {
        bool const known = std::any_of(store.guides.begin(), store.guides.end(),
                                       [&](LearnedGuide const& held) { return held.path == guide.path; });
        if (!known)
            store.guides.push_back(std::move(guide));
    }
    std::vector<LearnedGuideSummary> rows;
    for (std::size_t i = 0; i < store.guides.size(); ++i) {
        if (learned_refresh_guide(store, i) == GuideRefresh::unreadable)
            continue;
        auto const& guide = store.guides[i];
        if (!file_time(guide.path))
            continue;
        rows.push_back(LearnedGuideSummary { guide.app, guide.exe.value_or(""), guide.notes.size(),
                                             withheld_count(guide) });
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](auto const& a, auto const& b) { return lowercase_less(a.app, b.app); });
    return rows;
}

// The failed try, the pending step and the rewrite request survive, so a path that breaks off does
// not undo what the task has already shown.
void learned_reset_path(LearnedGuides& store)
{
    store.path_names.clear();
    store.path_keys.clear();
    store.last_note.reset();
    store.confirmed_in_run.clear();
    store.candidate.reset();
}

// The prompt's notes, the rewrite request and the session counts are kept: they are not tied to a
// single task.
void learned_reset_pending(LearnedGuides& store)
{
    learned_reset_path(store);
    store.pending_step.reset();
    store.failed_try = false;
    store.seen_clicks.clear();
}

} // namespace korivane
