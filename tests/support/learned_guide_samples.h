#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packs/learned_guide.h"

// Learned guides of any size for the round-trip tests and the guide benchmark: notes as the
// learning makes them, and every fourth one named with text that looks like the file's own
// structure (heading marks, field names, separators, line breaks of every kind, backslashes).
namespace korivane::testing {

inline LearnedNote sample_learned_note(std::size_t index, bool hostile)
{
    auto const n = std::to_string(index);
    LearnedNote note;
    if (hostile && index % 4 == 0) {
        note.heading = "## Tools " + n;
        note.names = { "status: on", "Next >", "## Tools " + n };
        note.when = { "tools", "on, off" };
        note.text = "status: on > Next > > ## Tools " + n + ".\nThen\u2028press \\n or \\\\.";
        note.status = WithheldStatus { "2026-01-0" + std::to_string(index % 9 + 1), 2, "1.2, 3",
                                       "\"Tools\r" + n + "\" not on screen, reason twice" };
    } else {
        note.heading = "Chart " + n;
        note.names = { "Insert", "Charts", "Chart " + n };
        note.when = { "insert", "charts", "chart" };
        note.text = "Insert > Charts > Chart " + n + ". Pick the chart type first, then the data range.";
        note.status = ConfirmedStatus { static_cast<std::uint32_t>(index % 7 + 1), "2026-01-02", "16.0.1.2" };
    }
    return note;
}

inline LearnedGuide sample_learned_guide(std::size_t notes, bool hostile)
{
    auto guide =
        new_learned_guide(hostile ? "Sheets\u2029Pro " : "Sheets Pro", "sheets", "/learned/sheets/guide.md");
    if (hostile)
        guide.window_title_pattern = Regex::fixed("(?i)\\.xlsx\\b.*- sheets\r$");
    guide.notes.reserve(notes);
    for (std::size_t i = 0; i < notes; ++i)
        guide.notes.push_back(sample_learned_note(i, hostile));
    return guide;
}

} // namespace korivane::testing
