#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window_identity.h"
#include "packs/learned_store.h"
#include "platform/trash.h"
#include "platform/windows.h"
#include "tracking/last_click.h"

// Learning from guidance runs: notes are made from the user's clicks on pointed targets in a task
// that had a failed first try, confirmed when a later task clicks the same chain, withheld when the
// screen contradicts them, and deleted when contradicted twice or withheld for five sessions.
//
// The guidance flow calls, for one `guide` request:
//     [new task: learned_record_click, learned_reset_pending] → learned_record_click →
//     learned_prompt_block → model → learned_accept_line → locate → learned_record_step
// and for a correction: learned_mark_wrong → learned_prompt_block → model → learned_accept_line →
// learned_record_step; `next_step` calls learned_record_click and then learned_record_step without
// element names. Each does nothing while learned notes are off.
namespace korivane {

// The identity of a window as the learned notes name its application: read_window_identity, with
// the name the desktop's application menu gives the program in place of the window's title-based
// display name (a title names the open document, which a guide must never keep).
std::optional<WindowIdentity> learned_window_identity(Windows& windows, std::optional<WindowId> window);

// Today's local date, "%Y-%m-%d", as the notes record it.
std::string local_date_today(Clock const& clock);

void learned_record_click(LearnedGuides& store, WindowIdentity const& identity,
                          std::vector<ClickRecord> const& clicks, std::string_view date);
// The learned-notes block and any pending request for a line; empty when there is nothing to say.
std::string learned_prompt_block(LearnedGuides& store, WindowIdentity const& identity,
                                 std::string_view task_text, std::string_view session_id);
void learned_accept_line(LearnedGuides& store, WindowIdentity const& identity, std::string_view app_note);
// `element_names`: the names of the window's screen elements sent with the request, none when
// none were sent.
void learned_record_step(LearnedGuides& store, WindowIdentity const& identity,
                         std::optional<std::string_view> target_text, bool located,
                         std::optional<std::vector<std::string>> const& element_names, std::string_view date);
void learned_mark_wrong(LearnedGuides& store, WindowIdentity const& identity, std::string_view date);

// The store behind the learned-notes lock: a short lock, held for one call at a time and never
// while waiting for anything else. Under the router lock it is taken after it, never before.
class LearnedNotes {
public:
    LearnedNotes() { m_store.off = true; }

    // Replaces the store (at start-up, before anyone else can see it).
    void open(LearnedGuides store);

    void reset_pending();
    void record_click(WindowIdentity const& identity, std::vector<ClickRecord> const& clicks,
                      std::string_view date);
    std::string prompt_block(WindowIdentity const& identity, std::string_view task_text,
                             std::string_view session_id);
    void accept_line(WindowIdentity const& identity, std::string_view app_note);
    void record_step(WindowIdentity const& identity, std::optional<std::string_view> target_text,
                     bool located, std::optional<std::vector<std::string>> const& element_names,
                     std::string_view date);
    void mark_wrong(WindowIdentity const& identity, std::string_view date);

    std::vector<LearnedGuideSummary> summaries();
    // The file of the guide whose exe is exactly this text; none without one (or while off).
    std::optional<std::filesystem::path> guide_path(std::string_view exe);
    Result<void> delete_guide(Trash& trash, std::string_view exe);

private:
    std::mutex m_mutex;
    LearnedGuides m_store; // guarded by m_mutex
};

} // namespace korivane
