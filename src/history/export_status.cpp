/*
 * Turns an export record into the counts, step rows, suggested title and warning shown before
 * saving; it only reads the record and creates no folder. export_status_of walks the turns and
 * their steps once to build the rows, then takes the step and frame counts from those rows, so
 * totals and list agree. The slug is made from the suggested title, so the title has to be set
 * first. Step identities come from export_step_id both here and in export_step_ids, which keeps
 * the two comparable.
 */
#include "history/export_status.h"

#include <algorithm>

#include <fmt/format.h>

#include "history/export_rules.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// There is no catch-all overload, so a new pointer state that none of these accepts stops the
// build at std::visit until it gets a name.
struct PointerRowName {
    std::string_view operator()(PointerHit const&) const { return "hit"; }
    std::string_view operator()(PointerHint const&) const { return "hint"; }
    std::string_view operator()(PointerMiss const&) const { return "miss"; }
    std::string_view operator()(PointerOffFrame const&) const { return "off-screen"; }
    std::string_view operator()(PointerCorrected const&) const { return "corrected"; }
};

bool asked_something(UserInputKind kind)
{
    return kind == UserInputKind::followup || kind == UserInputKind::reply ||
           kind == UserInputKind::correction;
}

} // namespace

std::string_view pointer_row_name(PointerState const& pointer)
{
    return std::visit(PointerRowName {}, pointer);
}

std::string suggested_export_title(ExportRecord const& record)
{
    auto const task = std::ranges::find_if(
        record.turns, [](RecordedTurn const& turn) { return turn.user_input.kind == UserInputKind::task; });
    // Only the first task turn counts: if it has no text, later task turns are not tried and the
    // first turn's instruction is used.
    if (task != record.turns.end() && task->user_input.text)
        return *task->user_input.text;
    if (!record.turns.empty())
        return record.turns.front().first_instruction;
    return {};
}

std::string export_step_id(ExportRecord const& record, RecordedTurn const& turn, std::uint64_t place)
{
    return fmt::format("{}.{}.{}", record.generation, turn.seq, place);
}

std::vector<std::string> export_step_ids(ExportRecord const& record)
{
    std::vector<std::string> ids;
    for (auto const& turn : record.turns)
        for (std::uint64_t place = 0; place < turn.steps.size(); ++place)
            ids.push_back(export_step_id(record, turn, place));
    return ids;
}

ExportStatus export_status_of(ExportRecord const& record, std::filesystem::path const& destination)
{
    ExportStatus status;
    status.suggested_title = suggested_export_title(record);
    status.destination = unicode::from_utf8_lossy(destination.string());
    for (auto const& turn : record.turns) {
        for (std::uint64_t place = 0; place < turn.steps.size(); ++place) {
            auto const& step = turn.steps[place];
            // The row's index is the list's size before the push, so it runs on across turns:
            // after a turn of two steps, the next turn's first step gets 2, while its place starts
            // again at 0.
            status.detail.push_back(
                ExportStepRow { status.detail.size(), turn.seq, step.instruction, step.frame.has_value(),
                                std::string(pointer_row_name(step.pointer)),
                                user_input_kind_to_value(turn.user_input.kind).get<std::string>(),
                                turn.user_input.typed, export_step_id(record, turn, place) });
        }
    }
    status.turns = record.turns.size();
    status.steps = status.detail.size();
    status.frames = static_cast<std::uint64_t>(
        std::ranges::count_if(status.detail, [](ExportStepRow const& row) { return row.has_frame; }));
    status.empty = status.turns == 0;
    status.app = record.header.app_display_name;
    status.suggested_slug = slugify(status.suggested_title);
    // The empty record must be tested first, because none_of is true for an empty range and would
    // choose the straight-through warning.
    if (record.turns.empty())
        status.thin_warning = std::string(NOTHING_RECORDED_WARNING);
    else if (std::ranges::none_of(record.turns, [](RecordedTurn const& turn) {
                 return asked_something(turn.user_input.kind);
             }))
        status.thin_warning = std::string(STRAIGHT_THROUGH_WARNING);
    return status;
}

} // namespace korivane
