/*
 * Copies what the model said in each step into a log record, leaving the fields about locating and
 * drawing at their defaults.
 */
#include "guide/step_record.h"

namespace korivane {

std::string capitalised_role_name(TargetRole role)
{
    std::string name(target_role_name(role));
    // Plain ASCII arithmetic, independent of the locale: "button" gives "Button". An empty name or
    // one starting with another character is returned unchanged.
    if (!name.empty() && name.front() >= 'a' && name.front() <= 'z')
        name.front() = static_cast<char>(name.front() - 'a' + 'A');
    return name;
}

std::vector<RecordedStep> recorded_steps_from_guidance(std::span<GuidanceStep const> steps)
{
    std::vector<RecordedStep> records;
    records.reserve(steps.size());
    for (auto const& step : steps) {
        RecordedStep record;
        record.instruction = step.instruction;
        record.target_text = step.target_text;
        if (step.target_role)
            record.target_role = capitalised_role_name(*step.target_role);
        record.clipboard = step.clipboard;
        record.checkpoint = step.checkpoint;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace korivane
