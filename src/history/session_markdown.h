#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "guide/flow_state.h"
#include "history/export_rules.h"
#include "util/time.h"

// The two texts for people in an export folder: the walkthrough "session.md" and the note
// "ABOUT.txt".
namespace korivane {

std::string write_session_md(ExportRecord const& record, ExportOptions const& options,
                             std::span<FrameEntry const> frames, SystemTime now);

std::string write_about_txt(std::filesystem::path const& export_folder);

} // namespace korivane
