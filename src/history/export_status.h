#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/flow_state.h"
#include "util/json/json.h"

// What the export dialog shows before the user saves the current session as a folder.
namespace korivane {

struct ExportStepRow {
    std::uint64_t index = 0;
    std::uint64_t turn = 0;
    std::string instruction;
    bool has_frame = false;
    std::string pointer;
    std::string user_kind;
    bool user_typed = false;
    // The step itself, whatever is recorded or dropped around it (see export_step_id).
    std::string step_id;
};

struct ExportStatus {
    std::uint64_t turns = 0;
    std::uint64_t steps = 0;
    std::uint64_t frames = 0;
    bool empty = true;
    std::vector<ExportStepRow> detail;
    std::optional<std::string> app;
    std::string suggested_title;
    std::string suggested_slug;
    std::optional<std::string> thin_warning;
    std::string destination;
};

constexpr auto json_record(json::Tag<ExportStepRow>)
{
    return json::record("ExportStepRow", json::required("index", &ExportStepRow::index),
                        json::required("turn", &ExportStepRow::turn),
                        json::required("instruction", &ExportStepRow::instruction),
                        json::required("has_frame", &ExportStepRow::has_frame),
                        json::required("pointer", &ExportStepRow::pointer),
                        json::required("user_kind", &ExportStepRow::user_kind),
                        json::required("user_typed", &ExportStepRow::user_typed),
                        json::required("step_id", &ExportStepRow::step_id));
}

constexpr auto json_record(json::Tag<ExportStatus>)
{
    return json::record(
        "ExportStatus", json::required("turns", &ExportStatus::turns),
        json::required("steps", &ExportStatus::steps), json::required("frames", &ExportStatus::frames),
        json::required("empty", &ExportStatus::empty), json::required("detail", &ExportStatus::detail),
        json::field("app", &ExportStatus::app),
        json::required("suggested_title", &ExportStatus::suggested_title),
        json::required("suggested_slug", &ExportStatus::suggested_slug),
        json::field("thin_warning", &ExportStatus::thin_warning),
        json::required("destination", &ExportStatus::destination));
}

inline constexpr std::string_view NOTHING_RECORDED_WARNING = "Nothing recorded yet.";
inline constexpr std::string_view STRAIGHT_THROUGH_WARNING =
    "This session ran straight through with no corrections, questions or follow-ups. It will export "
    "fine, but it has little to say beyond the steps themselves \xE2\x80\x94 the parts of an article readers "
    "value come from the places someone got stuck.";

// The pointer's name in a step row: "hit", "hint", "miss", "off-screen" or "corrected".
std::string_view pointer_row_name(PointerState const& pointer);

// The title an export proposes: the recorded text of the first task turn, else the first turn's
// instruction, else empty.
std::string suggested_export_title(ExportRecord const& record);

// A recorded step's identity, "<record generation>.<turn number>.<place in the turn>": the running
// index of a step shifts when an older turn is dropped, this does not, and no other step ever has it.
std::string export_step_id(ExportRecord const& record, RecordedTurn const& turn, std::uint64_t place);

// The identities of the record's steps in their running order: what a list of them showed.
std::vector<std::string> export_step_ids(ExportRecord const& record);

// The status of the record (the caller holds its lock) with the given destination folder.
ExportStatus export_status_of(ExportRecord const& record, std::filesystem::path const& destination);

} // namespace korivane
