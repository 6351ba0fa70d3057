/*
 * Answers the panel's pack and learned-guide commands by combining pack matching, the learned
 * notes, the launcher and the trash. A failed open or delete is logged here with its full text,
 * while the caller gets just a fixed code. The functions keep nothing between calls.
 */
#include "packs/pack_commands.h"

#include "desktop/window_primitives.h"
#include "packs/pack_match.h"
#include "util/json/json.h"
#include "util/log.h"

namespace korivane {

constexpr auto json_record(json::Tag<LearnedGuideSummary>)
{
    return json::record("LearnedGuideSummary", json::required("app", &LearnedGuideSummary::app),
                        json::required("exe", &LearnedGuideSummary::exe),
                        json::required("notes", &LearnedGuideSummary::notes),
                        json::required("withheld", &LearnedGuideSummary::withheld));
}

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::size_t MAX_STARTERS = 3;

// The panel looks these codes up to choose its wording, so a change here needs the same change
// there.
constexpr std::string_view GUIDE_MISSING = "learned_guide_missing";
constexpr std::string_view GUIDE_OPEN_FAILED = "learned_guide_open_failed";
constexpr std::string_view GUIDE_DELETE_FAILED = "learned_guide_delete_failed";

} // namespace

std::vector<std::string> pack_starters_for_window(std::span<Pack const> packs, Windows& windows,
                                                  WindowId window)
{
    // Tested first, so no title is asked for when there can be no answer.
    if (window == 0 || packs.empty())
        return {};
    auto const* pack = pack_for_title(packs, window_title(windows, window));
    if (!pack)
        return {};
    auto const& tasks = pack->manifest.starter_tasks;
    // The smaller count keeps the end inside the list: two tasks give two, five give three.
    return { tasks.begin(),
             tasks.begin() + static_cast<std::ptrdiff_t>(std::min(tasks.size(), MAX_STARTERS)) };
}

std::string learned_guide_summaries_json(std::vector<LearnedGuideSummary> const& rows)
{
    return json::to_compact(rows);
}

Result<void> open_learned_guide(LearnedNotes& notes, Launcher& launcher, std::string_view exe)
{
    // The lock is released before the editor starts: starting a program may take a while.
    auto const path = notes.guide_path(exe);
    // Reported but not logged, unlike a launcher that fails.
    if (!path)
        return fail(std::string(GUIDE_MISSING));
    if (auto opened = launcher.open_in_text_editor(*path); !opened) {
        // The launcher's text already reads "could not open {path} in the text editor: {reason}".
        LOG.warn("[guide] {}", opened.error().render());
        return fail(std::string(GUIDE_OPEN_FAILED));
    }
    return {};
}

Result<void> delete_learned_guide(LearnedNotes& notes, Trash& trash, std::string_view exe)
{
    if (auto deleted = notes.delete_guide(trash, exe); !deleted) {
        // The exe is added so that the log tells which guide was meant.
        LOG.warn("[guide] could not delete the guide for {}: {}", exe, deleted.error().render());
        return fail(std::string(GUIDE_DELETE_FAILED));
    }
    return {};
}

} // namespace korivane
