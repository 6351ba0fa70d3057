#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packs/learning.h"
#include "packs/pack.h"
#include "platform/launcher.h"
#include "platform/trash.h"
#include "platform/windows.h"
#include "util/result.h"

// The bodies of the panel's pack and learned-guide commands. The error texts are fixed codes that
// the panel maps to its own wording. Blocking (window titles, files, the trash): run them off the
// main thread.
namespace korivane {

// The first three starter tasks of the window's pack; none for window 0, without packs, or when
// the pack that speaks for the window has none.
std::vector<std::string> pack_starters_for_window(std::span<Pack const> packs, Windows& windows,
                                                  WindowId window);

// The summaries as the panel's JSON array of {app, exe, notes, withheld}.
std::string learned_guide_summaries_json(std::vector<LearnedGuideSummary> const& rows);

// Opens the guide of the exe (exact text) in the desktop's text editor, not waited for.
// Errors: "learned_guide_missing", "learned_guide_open_failed".
Result<void> open_learned_guide(LearnedNotes& notes, Launcher& launcher, std::string_view exe);

// Sends the guide of the exe to the trash; an exe without a guide is no error.
// Error: "learned_guide_delete_failed".
Result<void> delete_learned_guide(LearnedNotes& notes, Trash& trash, std::string_view exe);

} // namespace korivane
