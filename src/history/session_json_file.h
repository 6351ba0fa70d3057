#pragma once

#include <span>
#include <string>

#include "guide/flow_state.h"
#include "history/export_rules.h"
#include "util/json/json.h"
#include "util/time.h"

// "session.json" of an export folder: the whole export record, machine-readable, with what is
// needed to redraw the annotated pictures later.
namespace korivane {

inline constexpr std::string_view KORIVANE_EXPORT_VERSION = "0.7.47";

// The file's object; every object's keys come out in byte order.
json::Value session_json_value(ExportRecord const& record, ExportOptions const& options,
                               std::string_view slug, std::span<FrameEntry const> frames, SystemTime now);

// The file's text: two-space indentation, no line feed after the last brace.
std::string session_json_text(ExportRecord const& record, ExportOptions const& options, std::string_view slug,
                              std::span<FrameEntry const> frames, SystemTime now);

} // namespace korivane
