/*
 * Turns what happens during a guided task into notes. `learned_prompt_block` lists the notes of
 * the window's guide and fills `prompt_notes`; `learned_record_step` then matches the presented
 * target against them and leaves a pending step, which `learned_record_click` or
 * `learned_mark_wrong` consumes to confirm, withhold, extend or create notes. A new note needs a
 * failed try in the task; a path found first time is merely logged. These functions share one
 * `LearnedGuides` store and take no lock themselves; the `LearnedNotes` methods hold the mutex
 * around them.
 */
#include "packs/learning.h"

#include <algorithm>

#include "desktop/window_primitives.h"
#include "packs/learned_notes_text.h"
#include "packs/note_rules.h"
#include "packs/words.h"
#include "util/log.h"
#include "util/time.h"
#include "util/unicode.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;

constexpr log::Target LOG { "korivane_backend_lib::packs::learn" };

// A request for a line rides on at most this many prompts.
constexpr std::uint8_t MAX_REQUEST_PROMPTS = 2;
// A withheld note is deleted when this many later sessions have not confirmed it.
constexpr std::uint32_t WITHHELD_SESSION_LIMIT = 5;

std::string version_of(WindowIdentity const& identity)
{
    return identity.file_version.value_or("");
}

std::string joined_path(std::vector<std::string> const& names)
{
    return join_texts(names, " > ");
}

LearnedNote& note_at(LearnedGuides& store, NotePosition position)
{
    return store.guides[position.guide].notes[position.note];
}

bool any_name_equal(std::vector<std::string> const& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](std::string const& other) { return names_equal(other, name); });
}

// The target text as a name: the part before a " > " path, without the quotes a model puts around it.
std::string clean_target(std::string_view target_text)
{
    if (auto const arrow = target_text.find(" > "); arrow != std::string_view::npos)
        target_text = target_text.substr(0, arrow);
    auto text = unicode::trim(target_text);
    static constexpr std::string_view QUOTES[] = { "\"", "'", "\u201C", "\u201D" };
    // Repeats until a pass removes nothing, so a name in single quotes inside double ones comes
    // out bare. Opening and closing marks need not pair up.
    bool stripped = true;
    while (stripped && !text.empty()) {
        stripped = false;
        for (auto const quote : QUOTES) {
            if (text.starts_with(quote)) {
                text.remove_prefix(quote.size());
                stripped = true;
            }
            if (text.ends_with(quote)) {
                text.remove_suffix(quote.size());
                stripped = true;
            }
        }
    }
    return std::string(unicode::trim(text));
}

std::string not_on_screen_reason(std::string_view target)
{
    return fmt::format("\"{}\" not on screen", target);
}

std::string not_after_reason(std::string_view expected, std::string_view last)
{
    return fmt::format("\"{}\" not on screen after \"{}\"", expected, last);
}

std::string marked_wrong_reason(std::string_view target)
{
    return fmt::format("\"{}\" marked wrong", target);
}

// The first contradiction withholds a note and keeps it in the file; a second one deletes it.
// Nothing is done when the refresh finds the file changed or unreadable, because `position` may
// then name another note, or none. After a deletion later positions in the guide have shifted, so
// callers must not go on using the one they passed.
void contradict(LearnedGuides& store, NotePosition position, WindowIdentity const& identity,
                std::string const& reason, std::string_view date)
{
    if (learned_refresh_guide(store, position.guide) != GuideRefresh::unchanged)
        return;
    auto& guide = store.guides[position.guide];
    auto& note = guide.notes[position.note];
    if (!is_withheld(note.status)) {
        LOG.info("[guide] '{}': withheld \"{}\" -- {}", guide.app, note.heading, reason);
        note.status = WithheldStatus { std::string(date), 0, version_of(identity), reason };
    } else {
        LOG.info("[guide] '{}': deleted \"{}\" -- contradicted twice ({})", guide.app, note.heading, reason);
        learned_remove_note(store, position.guide, position.note);
    }
    learned_write_guide(store.guides, position.guide);
}

// Takes the path from `path_names` and leaves writing the file to the caller. Setting `last_note`
// makes further clicks of this run lengthen the same note instead of adding one per click; the
// request asks the model for a line about it in the next prompts.
void create_note(LearnedGuides& store, std::size_t guide_index, WindowIdentity const& identity,
                 std::string_view date)
{
    auto& guide = store.guides[guide_index];
    LearnedNote note;
    note.status = ConfirmedStatus { 1, std::string(date), version_of(identity) };
    set_note_path(note, store.path_names);
    LOG.info("[guide] '{}': learned \"{}\": {}", guide.app, note.heading, note.text);
    guide.notes.push_back(std::move(note));
    NotePosition const position { guide_index, guide.notes.size() - 1 };
    store.last_note = position;
    store.rewrite_request = RewriteRequest { position, 0 };
}

// The names occur, one after the other, somewhere in the path.
bool contiguous_in_path(std::vector<std::string> const& names, std::vector<std::string> const& path)
{
    if (names.empty() || names.size() > path.size())
        return false;
    // For the names B, C and the path A, B, C the match is found at start 1; A, C does not match,
    // because B lies between them.
    for (std::size_t start = 0; start + names.size() <= path.size(); ++start) {
        bool all = true;
        for (std::size_t i = 0; i < names.size() && all; ++i)
            all = names_equal(names[i], path[start + i]);
        if (all)
            return true;
    }
    return false;
}

bool same_path(std::vector<std::string> const& names, std::vector<std::string> const& path)
{
    return names.size() == path.size() && contiguous_in_path(names, path);
}

void log_not_written(LearnedGuides const& store, WindowIdentity const& identity)
{
    LOG.debug("[guide] '{}': not written, found first time: {}", identity.exe_stem,
              joined_path(store.path_names));
}

// Notes of the guide that the path runs through are confirmed; true when any was.
bool confirm_notes_on_path(LearnedGuides& store, std::size_t g, WindowIdentity const& identity,
                           std::string_view date)
{
    bool confirmed_any = false;
    auto& guide = store.guides[g];
    for (std::size_t n = 0; n < guide.notes.size(); ++n) {
        NotePosition const position { g, n };
        // `last_note` was made or rewritten by this very path, and a note confirmed earlier in the
        // run still lies on the growing path; counting either again would make one run look like
        // several.
        if (std::find(store.confirmed_in_run.begin(), store.confirmed_in_run.end(), position) !=
                store.confirmed_in_run.end() ||
            store.last_note == position)
            continue;
        auto& note = guide.notes[n];
        if (!contiguous_in_path(note.names, store.path_names))
            continue;
        bool const was_withheld = is_withheld(note.status);
        // A confirmed count of 3 becomes 4; a note without status or a withheld one starts at 1,
        // which also lets the latter back into prompts.
        std::uint32_t count = 1;
        if (auto const* confirmed = std::get_if<ConfirmedStatus>(&note.status))
            count = confirmed->count + 1;
        note.status = ConfirmedStatus { count, std::string(date), version_of(identity) };
        LOG.info("[guide] '{}': confirmed \"{}\"{}", guide.app, note.heading,
                 was_withheld ? " -- restored" : "");
        store.confirmed_in_run.push_back(position);
        if (store.failed_try && !store.rewrite_request)
            store.rewrite_request = RewriteRequest { position, 0 };
        confirmed_any = true;
    }
    return confirmed_any;
}

// Where a guide for this application would be created holds a file that is not its guide (a broken
// edit, or the guide of another exe whose name maps to the same folder): nothing may be written
// there until the file reads as this application's guide.
bool guide_file_in_the_way(fs::path const& path, WindowIdentity const& identity)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return false;
    auto const existing = read_guide_file(path);
    if (!existing)
        LOG.warn("[guide] {} no longer parses -- not sent or written until it does", path.string());
    else if (!guide_matches_identity(*existing, identity))
        LOG.warn("[guide] {} is the guide of another application -- not written for '{}'", path.string(),
                 identity.exe_stem);
    return true;
}

// Tries the cases in a fixed order, and the first that fits ends the call: the run's own note
// takes the longer path, a note with this very path needs no twin, a note with the same heading
// has moved, and after a failed try a new note is made. Otherwise the path was found at once and
// at most confirmations are saved. The refresh comes first because it can drop `last_note` and
// replace the notes that are compared.
void extend_with_guide(LearnedGuides& store, std::size_t g, WindowIdentity const& identity,
                       std::string_view date)
{
    if (learned_refresh_guide(store, g) == GuideRefresh::unreadable)
        return;
    bool const confirmed_any = confirm_notes_on_path(store, g, identity, date);
    auto write_or_log = [&] {
        if (confirmed_any)
            learned_write_guide(store.guides, g);
        else if (!store.failed_try)
            log_not_written(store, identity);
    };

    if (store.last_note) {
        auto const position = *store.last_note;
        // A note learned as A > B becomes A > B > C when C is clicked next.
        set_note_path(note_at(store, position), store.path_names);
        learned_write_guide(store.guides, position.guide);
        return;
    }
    auto& guide = store.guides[g];
    for (auto const& note : guide.notes)
        if (same_path(note.names, store.path_names)) {
            write_or_log();
            return;
        }
    auto const heading = path_heading(store.path_names);
    for (std::size_t n = 0; n < guide.notes.size(); ++n) {
        auto& note = guide.notes[n];
        if (!names_equal(note.heading, heading))
            continue;
        LOG.info("[guide] '{}': \"{}\" moved: {} -> {}", guide.app, note.heading, joined_path(note.names),
                 joined_path(store.path_names));
        // The confirmations belonged to the old path, so they do not carry over: the count
        // restarts at 1 and a new line is asked for.
        set_note_path(note, store.path_names);
        note.status = ConfirmedStatus { 1, std::string(date), version_of(identity) };
        store.last_note = NotePosition { g, n };
        store.rewrite_request = RewriteRequest { { g, n }, 0 };
        learned_write_guide(store.guides, g);
        return;
    }
    if (store.failed_try) {
        create_note(store, g, identity, date);
        learned_write_guide(store.guides, g);
        return;
    }
    write_or_log();
}

// Steps collect for one application at a time: a click in another exe starts a new path. A single
// name says nothing about a route, so the guide is looked at from the second step on.
void extend_path(LearnedGuides& store, WindowIdentity const& identity, std::string const& name,
                 std::string const& key, std::string_view date)
{
    if (store.path_exe != identity.exe_stem) {
        learned_reset_path(store);
        store.path_exe = identity.exe_stem;
    }
    store.path_names.push_back(name);
    store.path_keys.push_back(key);
    if (store.path_names.size() < 2)
        return;
    if (auto const g = learned_load_guide(store, identity)) {
        extend_with_guide(store, *g, identity, date);
        return;
    }
    if (!store.failed_try) {
        log_not_written(store, identity);
        return;
    }
    auto const path = guide_path_for_exe(store.root, identity.exe_stem);
    if (guide_file_in_the_way(path, identity))
        return;
    auto app = identity.display_name.empty() ? identity.exe_stem : identity.display_name;
    // The guide joins the store before it has a file: `create_note` finds it by index, and the
    // write below creates the folder and the file.
    store.guides.push_back(new_learned_guide(std::move(app), identity.exe_stem, path));
    auto const g = store.guides.size() - 1;
    create_note(store, g, identity, date);
    learned_write_guide(store.guides, g);
}

// Counts a session once per guide, at its first prompt, by remembering the last session id; later
// prompts with the same id return early. Withheld notes gain one each, and one that stood at 4
// reaches the limit of 5 and is deleted. An empty id is not counted.
void count_session(LearnedGuides& store, std::size_t g, std::string_view session_id)
{
    if (session_id.empty())
        return;
    auto const counted = store.counted_sessions.find(g);
    if (counted != store.counted_sessions.end() && counted->second == session_id)
        return;
    store.counted_sessions[g] = std::string(session_id);
    bool any = false;
    auto& guide = store.guides[g];
    // There is no step forward after a removal, since the next note has moved into slot `n`.
    for (std::size_t n = 0; n < guide.notes.size();) {
        auto* withheld = std::get_if<WithheldStatus>(&guide.notes[n].status);
        if (!withheld) {
            ++n;
            continue;
        }
        any = true;
        if (++withheld->sessions >= WITHHELD_SESSION_LIMIT) {
            // Logged before the removal, which destroys the status that `withheld` points to.
            LOG.info("[guide] '{}': deleted \"{}\" -- withheld for {} sessions with no confirmation",
                     guide.app, guide.notes[n].heading, withheld->sessions);
            learned_remove_note(store, g, n);
            continue;
        }
        ++n;
    }
    if (any)
        learned_write_guide(store.guides, g);
}

} // namespace

std::optional<WindowIdentity> learned_window_identity(Windows& windows, std::optional<WindowId> window)
{
    auto identity = read_window_identity(windows, window);
    if (!identity)
        return std::nullopt;
    // The name comes from `application_name` alone; when that yields none it stays empty, and a
    // new guide is then named by the exe stem.
    identity->display_name.clear();
    if (auto const facts = windows.facts(*window))
        if (auto name = windows.application_name(*facts, window_exe_path(windows, facts->process_id)))
            identity->display_name = std::move(*name);
    return identity;
}

std::string local_date_today(Clock const& clock)
{
    return local_date_text(system_time_now(clock));
}

// Weighs the step just presented against the notes of the last prompt. Two signs count against a
// note: its own step is missing from the screen, or the step it expects after the last click is
// missing while another target is there. Both need the names of the elements on screen; without
// them absence proves nothing. The outcome is left in `pending_step` for the click or mark that
// follows.
void learned_record_step(LearnedGuides& store, WindowIdentity const& identity,
                         std::optional<std::string_view> target_text, bool located,
                         std::optional<std::vector<std::string>> const& element_names, std::string_view date)
{
    if (store.off)
        return;
    auto const target = target_text ? clean_target(*target_text) : std::string();
    // A step without a target breaks the path: the clicks that follow cannot be tied to a name.
    if (target.empty()) {
        learned_reset_path(store);
        store.pending_step.reset();
        return;
    }
    static std::vector<std::string> const NO_NAMES;
    bool const have_names = element_names && !element_names->empty();
    auto const& names = have_names ? *element_names : NO_NAMES;

    std::optional<NotePosition> matched;
    std::size_t matched_at = 0;
    for (auto const& position : store.prompt_notes) {
        auto const& note_names = note_at(store, position).names;
        for (std::size_t k = 0; k < note_names.size() && !matched; ++k)
            if (names_equal(note_names[k], target)) {
                matched = position;
                matched_at = k;
            }
        if (matched)
            break;
    }

    bool const not_on_screen = !located && have_names && !any_name_equal(names, target);
    if (not_on_screen && !store.failed_try) {
        LOG.info("[guide] '{}': \"{}\" is not on screen -- a failed try", identity.exe_stem, target);
        store.failed_try = true;
    }

    if (!located && matched && have_names) {
        auto const& note_names = note_at(store, *matched).names;
        // A note is judged on a missing step only when the user stands where it expects: for A > B
        // > C and the target C, the last name on the path must be B. A first step has no such
        // condition.
        bool const skip =
            matched_at > 0 &&
            (store.path_names.empty() || !names_equal(store.path_names.back(), note_names[matched_at - 1]));
        if (!skip && !any_name_equal(names, target)) {
            contradict(store, *matched, identity, not_on_screen_reason(target), date);
            matched.reset();
        }
    }

    if (have_names && !store.path_names.empty() && located) {
        auto const last = store.path_names.back();
        if (!names_equal(target, last) && any_name_equal(names, target)) {
            // A copy, because `contradict` can remove entries from `prompt_notes` during the loop.
            auto const listed = store.prompt_notes;
            for (auto const& position : listed) {
                // A contradiction before this one may have re-read the guide and forgotten it.
                if (std::find(store.prompt_notes.begin(), store.prompt_notes.end(), position) ==
                    store.prompt_notes.end())
                    continue;
                auto const& note = note_at(store, position);
                // After a click on A, a note A > B is contradicted when the step points at D, D is
                // on screen and B is not. A note that ends with A expects nothing more. A withheld
                // note is passed over, as `contradict` would delete it on this indirect sign.
                auto const at =
                    std::find_if(note.names.begin(), note.names.end(),
                                 [&](std::string const& name) { return names_equal(name, last); });
                if (at == note.names.end() || at + 1 == note.names.end())
                    continue;
                auto const expected = *(at + 1);
                if (names_equal(expected, target) || any_name_equal(names, expected) ||
                    is_withheld(note.status))
                    continue;
                contradict(store, position, identity, not_after_reason(expected, last), date);
            }
        }
    }

    // A contradiction that found the guide changed on disk has forgotten every position into it.
    if (matched &&
        std::find(store.prompt_notes.begin(), store.prompt_notes.end(), *matched) == store.prompt_notes.end())
        matched.reset();

    PendingStep pending;
    pending.matched = matched.has_value();
    if (matched)
        pending.note = *matched;
    pending.exe = identity.exe_stem;
    pending.target = target;
    pending.located = located;
    pending.not_on_screen = not_on_screen;
    store.pending_step = std::move(pending);
}

// Settles the pending step with the clicks that followed it. A click on the target extends the
// path. Clicks that miss it end the path, and if the target was not on screen, the last learnable
// one is held as a candidate for the next step. Without a pending step the clicks teach nothing.
void learned_record_click(LearnedGuides& store, WindowIdentity const& identity,
                          std::vector<ClickRecord> const& clicks, std::string_view date)
{
    if (store.off)
        return;
    auto pending = std::exchange(store.pending_step, std::nullopt);
    if (!pending) {
        store.candidate.reset();
        return;
    }
    if (pending->exe != identity.exe_stem) {
        learned_reset_path(store);
        return;
    }
    auto const clicked = std::find_if(clicks.begin(), clicks.end(), [&](ClickRecord const& click) {
        return names_equal(click.label, pending->target);
    });
    if (clicked == clicks.end()) {
        // This must come before a candidate is stored below, as the reset clears it.
        learned_reset_path(store);
        if (!pending->not_on_screen)
            return;
        for (auto it = clicks.rbegin(); it != clicks.rend(); ++it)
            if (learnable_click(it->role, it->label, identity)) {
                store.candidate = HeldClick { it->role, it->label, it->key };
                LOG.info("[guide] '{}': \"{}\" clicked instead of a missing \"{}\" -- held as a candidate",
                         identity.exe_stem, it->label, pending->target);
                break;
            }
        return;
    }

    auto const& click = *clicked;
    // Say "Export" is missing and the user clicks "File"; then "Save as" is presented and clicked:
    // the path becomes File > Save as. The held click joins an empty path only, and not when it is
    // the same control as this click, by key or by name. Being moved into a local, it outlives the
    // path reset that `extend_path` may do.
    if (auto candidate = std::exchange(store.candidate, std::nullopt)) {
        if (store.path_names.empty() && (candidate->key.empty() || candidate->key != click.key) &&
            !names_equal(candidate->name, click.label)) {
            LOG.info("[guide] '{}': \"{}\" -- the user's own click -- joins the path", identity.exe_stem,
                     candidate->name);
            store.seen_clicks.emplace_back(candidate->key, candidate->name);
            extend_path(store, identity, candidate->name, candidate->key, date);
        }
    }
    // The same key under a different name is taken as a second choice in one control, hence as a
    // failed first try. Clicks without a key cannot be compared.
    if (!click.key.empty()) {
        bool const renamed =
            std::any_of(store.seen_clicks.begin(), store.seen_clicks.end(), [&](auto const& seen) {
                return seen.first == click.key && !names_equal(seen.second, click.label);
            });
        if (renamed && !store.failed_try) {
            LOG.info("[guide] '{}': switched to \"{}\" -- the first try was elsewhere", identity.exe_stem,
                     click.label);
            store.failed_try = true;
        }
    }
    store.seen_clicks.emplace_back(click.key, click.label);
    if (!learnable_click(click.role, click.label, identity)) {
        LOG.debug("[guide] path ends: a {} is not part of a learnable path", click.role);
        learned_reset_path(store);
        return;
    }
    if (!click.key.empty()) {
        auto const at = std::find(store.path_keys.begin(), store.path_keys.end(), click.key);
        if (at != store.path_keys.end()) {
            // Clicking a control already on the path goes back to it: with A, B, C and a click on
            // B, `keep` is 1, so A stays and B is added again below. Without the reset of
            // `last_note`, the note made for A > B > C would be overwritten with the shorter path.
            auto const keep = static_cast<std::size_t>(at - store.path_keys.begin());
            store.path_names.resize(keep);
            store.path_keys.resize(keep);
            store.last_note.reset();
            store.confirmed_in_run.clear();
        }
    }
    extend_path(store, identity, click.label, click.key, date);
}

// Counts as a failed try when the pending step belongs to this application and its target was not
// located; the note is contradicted only if the step matched one. The pending step is used up in
// either case, so marking it twice has no further effect.
void learned_mark_wrong(LearnedGuides& store, WindowIdentity const& identity, std::string_view date)
{
    if (store.off)
        return;
    auto pending = std::exchange(store.pending_step, std::nullopt);
    if (!pending || pending->exe != identity.exe_stem || pending->located)
        return;
    store.failed_try = true;
    if (pending->matched)
        contradict(store, pending->note, identity, marked_wrong_reason(pending->target), date);
}

std::string learned_prompt_block(LearnedGuides& store, WindowIdentity const& identity,
                                 std::string_view task_text, std::string_view session_id)
{
    // Emptied even when learning is off or no guide fits, so a later step is not matched against
    // the notes of an older prompt.
    store.prompt_notes.clear();
    if (store.off)
        return {};
    store.request_text = std::string(task_text);
    auto const g = learned_load_guide(store, identity);
    if (!g || learned_refresh_guide(store, *g) == GuideRefresh::unreadable)
        return {};
    // This runs before the block is built: expired notes are deleted here, and `listed` must hold
    // the positions as they are afterwards.
    count_session(store, *g, session_id);

    auto const& guide = store.guides[*g];
    auto block = learned_notes_text(guide, task_text);
    // Notes that the block merely names are left out, so later steps do not count against them.
    for (auto const n : block.listed)
        store.prompt_notes.push_back(NotePosition { *g, n });
    auto text = std::move(block.text);

    if (store.rewrite_request && store.rewrite_request->note.guide == *g) {
        auto& request = *store.rewrite_request;
        auto const& note = note_at(store, request.note);
        // The request rides on two prompts, with `asked` at 0 and 1; the third finds 2 and drops
        // it.
        if (request.asked >= MAX_REQUEST_PROMPTS) {
            LOG.info("[guide] '{}': no line for \"{}\" -- the path stands alone", guide.app, note.heading);
            store.rewrite_request.reset();
        } else {
            auto const line = note_line(note);
            text += learned_request_text(guide.app, note.heading, joined_path(note.names),
                                         line ? std::optional<std::string_view>(*line) : std::nullopt);
            ++request.asked;
        }
    }
    if (!text.empty())
        LOG.info("[guide] '{}' in the prompt: {} of {} notes, {} chars", guide.app, block.listed.size(),
                 guide.notes.size(), text.size());
    return text;
}

void learned_accept_line(LearnedGuides& store, WindowIdentity const& identity, std::string_view app_note)
{
    if (store.off || !store.rewrite_request || unicode::trim(app_note).empty())
        return;
    auto const position = store.rewrite_request->note;
    if (!guide_matches_identity(store.guides[position.guide], identity) ||
        learned_refresh_guide(store, position.guide) != GuideRefresh::unchanged)
        return;
    // Used up before the check: a refused line is not asked for again, and the note keeps the text
    // it had.
    store.rewrite_request.reset();

    auto const& guide = store.guides[position.guide];
    auto& note = note_at(store, position);
    auto const line = clean_note_line(app_note);
    if (auto const refusal = check_note_line(line, note, guide.app, identity, store.request_text)) {
        switch (*refusal) {
        case LineRefusal::content:
            LOG.info("[guide] '{}': line for \"{}\" refused by the content check", guide.app, note.heading);
            break;
        case LineRefusal::language:
            LOG.info("[guide] '{}': line for \"{}\" refused -- not in the language of the request: {}",
                     guide.app, note.heading, line);
            break;
        case LineRefusal::repeat:
            LOG.info("[guide] '{}': line for \"{}\" refused -- it only repeats the path: {}", guide.app,
                     note.heading, line);
            break;
        }
        return;
    }
    // The path goes in front, as in "File > Export. Choose PDF.", and the earlier text is
    // replaced.
    note.text = joined_path(note.names) + ". " + line;
    // These words also feed the ranking in `note_relevance`, so the note rises for tasks that use
    // them.
    for (auto& word : content_words(line))
        if (std::find(note.when.begin(), note.when.end(), word) == note.when.end())
            note.when.push_back(std::move(word));
    LOG.info("[guide] '{}': line for \"{}\": {}", guide.app, note.heading, line);
    learned_write_guide(store.guides, position.guide);
}

void LearnedNotes::open(LearnedGuides store)
{
    std::lock_guard lock(m_mutex);
    m_store = std::move(store);
}

void LearnedNotes::reset_pending()
{
    std::lock_guard lock(m_mutex);
    // `learned_reset_pending` does not test `off` itself, unlike the recording functions.
    if (!m_store.off)
        learned_reset_pending(m_store);
}

void LearnedNotes::record_click(WindowIdentity const& identity, std::vector<ClickRecord> const& clicks,
                                std::string_view date)
{
    std::lock_guard lock(m_mutex);
    learned_record_click(m_store, identity, clicks, date);
}

std::string LearnedNotes::prompt_block(WindowIdentity const& identity, std::string_view task_text,
                                       std::string_view session_id)
{
    std::lock_guard lock(m_mutex);
    return learned_prompt_block(m_store, identity, task_text, session_id);
}

void LearnedNotes::accept_line(WindowIdentity const& identity, std::string_view app_note)
{
    std::lock_guard lock(m_mutex);
    learned_accept_line(m_store, identity, app_note);
}

void LearnedNotes::record_step(WindowIdentity const& identity, std::optional<std::string_view> target_text,
                               bool located, std::optional<std::vector<std::string>> const& element_names,
                               std::string_view date)
{
    std::lock_guard lock(m_mutex);
    learned_record_step(m_store, identity, target_text, located, element_names, date);
}

void LearnedNotes::mark_wrong(WindowIdentity const& identity, std::string_view date)
{
    std::lock_guard lock(m_mutex);
    learned_mark_wrong(m_store, identity, date);
}

std::vector<LearnedGuideSummary> LearnedNotes::summaries()
{
    std::lock_guard lock(m_mutex);
    return learned_summaries(m_store);
}

// Compares the exe exactly and looks at the guides in memory alone. The path is returned by value,
// so it stays valid once the lock is released.
std::optional<fs::path> LearnedNotes::guide_path(std::string_view exe)
{
    std::lock_guard lock(m_mutex);
    for (auto const& guide : m_store.guides)
        if (guide.exe && *guide.exe == exe)
            return guide.path;
    return std::nullopt;
}

// The lock is held while files go to the trash, so other calls on this object do not see a guide
// that is half removed.
Result<void> LearnedNotes::delete_guide(Trash& trash, std::string_view exe)
{
    std::lock_guard lock(m_mutex);
    if (m_store.off)
        return {};
    return learned_delete_guide(m_store, trash, exe);
}

} // namespace korivane
