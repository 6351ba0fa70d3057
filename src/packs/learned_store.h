#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/window_identity.h"
#include "packs/learned_guide.h"
#include "platform/trash.h"
#include "util/result.h"

// The one in-memory owner of the learned guides and of what a guidance task has learned so far.
// Every operation runs while its caller holds the learned-notes lock (see LearnedNotes).
namespace korivane {

// A note by its guide's position in `guides` and its own position in that guide's notes.
struct NotePosition {
    std::size_t guide = 0;
    std::size_t note = 0;

    bool operator==(NotePosition const&) const = default;
};

struct RewriteRequest {
    NotePosition note;
    // Prompts that already carried the request.
    std::uint8_t asked = 0;
};

// The step that was presented last.
struct PendingStep {
    // Its target is a name in the path of a note that the last prompt listed (then `note` says which).
    bool matched = false;
    NotePosition note;
    std::string exe;
    std::string target;
    bool located = false;
    bool not_on_screen = false;
};

struct HeldClick {
    std::string role;
    std::string name;
    std::string key;
};

struct LearnedGuides {
    bool off = false;
    // The learned folder: one sub-folder per application, each with its `guide.md`.
    std::filesystem::path root;
    std::vector<LearnedGuide> guides;
    std::optional<NotePosition> last_note;
    std::optional<RewriteRequest> rewrite_request;
    std::optional<PendingStep> pending_step;
    std::vector<NotePosition> prompt_notes;
    std::vector<std::string> path_names;
    // Parallel to `path_names`: each clicked control's identity key.
    std::vector<std::string> path_keys;
    std::string path_exe;
    std::vector<NotePosition> confirmed_in_run;
    // (key, name) of the clicks on pointed targets in the current task.
    std::vector<std::pair<std::string, std::string>> seen_clicks;
    std::string request_text;
    std::optional<HeldClick> candidate;
    // Guide position → the session whose first prompt last counted its withheld notes.
    std::map<std::size_t, std::string> counted_sessions;
    bool failed_try = false;
};

enum class GuideRefresh { unchanged, reread, unreadable };

struct LearnedGuideSummary {
    std::string app;
    std::string exe;
    std::uint64_t notes = 0;
    std::uint64_t withheld = 0;

    bool operator==(LearnedGuideSummary const&) const = default;
};

// The folder a new guide gets: the exe with every character but letters, numbers and "-" made "_".
std::string guide_folder_name(std::string_view exe);
// Where the guide of an exe is created: root / folder / "guide.md".
std::filesystem::path guide_path_for_exe(std::filesystem::path const& root, std::string_view exe);

LearnedGuides learned_load_all(std::filesystem::path const& learned_folder);
LearnedGuides learned_disabled(std::filesystem::path const& learned_folder);

// The guide matches the window: by its exe (ASCII case ignored) when it has one, else by its pattern.
bool guide_matches_identity(LearnedGuide const& guide, WindowIdentity const& identity);
// The position of the window's guide, loading it from its folder when it appeared since start-up.
std::optional<std::size_t> learned_load_guide(LearnedGuides& store, WindowIdentity const& identity);
// Re-reads the guide when its file changed on disk, forgetting the positions remembered into it.
GuideRefresh learned_refresh_guide(LearnedGuides& store, std::size_t guide);
// Writes the guide (never one whose file does not read); a failure is logged and the change kept.
void learned_write_guide(std::vector<LearnedGuide>& guides, std::size_t guide);
// Removes a note; remembered positions still name the same notes afterwards, or are dropped.
void learned_remove_note(LearnedGuides& store, std::size_t guide, std::size_t note);
// Sends the exe's guide (and its folder when that is left empty) to the trash and forgets it; an
// exe without a guide changes nothing. The error is the trash's.
Result<void> learned_delete_guide(LearnedGuides& store, Trash& trash, std::string_view exe);
// The guides whose files are present and read, new ones from disk included, ordered by app.
std::vector<LearnedGuideSummary> learned_summaries(LearnedGuides& store);
void learned_reset_path(LearnedGuides& store);
// A new task: the path, the pending step, the failed try and the seen clicks are forgotten.
void learned_reset_pending(LearnedGuides& store);

} // namespace korivane
