#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "guide/flow_state.h"
#include "history/export_rules.h"
#include "util/result.h"
#include "util/stall_watch.h"
#include "util/time.h"

// Saving the current session's export record as a folder: session.json, session.md, ABOUT.txt
// and the step pictures, clean and annotated.
namespace korivane {

inline constexpr std::string_view NOTHING_TO_EXPORT = "nothing to export \xE2\x80\x94 no turns recorded";
inline constexpr std::string_view NOTHING_SELECTED =
    "nothing selected to save \xE2\x80\x94 enable the clean screenshots, the pointer, or the caption";

// The ending of the hidden folder an export is written into before it takes its own name.
inline constexpr std::string_view PARTIAL_EXPORT_SUFFIX = ".partial";
// The note in such a folder that says which process on which host writes it; it goes before the
// rename. A later export into the same destination removes such a folder when that process is gone
// from this host and the folder holds only what an export writes.
inline constexpr std::string_view PARTIAL_OWNER_NOTE = ".korivane-owner";

// A slug the panel sends is used as it is, so one that could leave the destination folder is
// refused: "/", "\", NUL or "..".
Result<void> check_export_slug(std::string_view slug);

// Marks the steps whose running index is listed as redacted and clears the flag of the others.
void apply_redaction(ExportRecord& record, std::set<std::uint64_t> const& redacted_steps);

// "01-open-the-menu.png": the running step number with at least two digits and the instruction's
// slug.
std::string export_picture_name(std::uint64_t index, std::string_view instruction);

// Writes the export folder "korivane-<local time>-<slug>" into `destination` (which exists) and
// returns its path; when a folder of that name exists already, the name takes "-2", "-3" … so that
// every export has a folder of its own. It is written under a hidden name first
// (".korivane-…" with PARTIAL_EXPORT_SUFFIX) and renamed when whole, so no half export ever carries
// an export's name. A failure names the folder or file it concerns and removes what the export
// created; so does an export whose watch was abandoned, whenever it gets to notice.
Result<std::filesystem::path> export_session_folder(ExportRecord const& record,
                                                    std::filesystem::path const& destination,
                                                    ExportOptions const& options, SystemTime now,
                                                    StallWatch& watch);
// The same, with nobody watching.
Result<std::filesystem::path> export_session_folder(ExportRecord const& record,
                                                    std::filesystem::path const& destination,
                                                    ExportOptions const& options, SystemTime now);

} // namespace korivane
