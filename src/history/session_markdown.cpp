/*
 * Builds the walkthrough and the folder note as strings. write_session_md puts front matter,
 * heading and the first task's question at the top, then lets append_turn add the turns in
 * recorded order. One step counter is passed by reference through those calls, so step numbers run
 * on across turns. Pictures are linked by path, not embedded, so the text relies on the frame
 * entries naming files in the folder that the options choose.
 */
#include "history/session_markdown.h"

#include <algorithm>

#include <fmt/format.h>

#include "history/session_json_file.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view UNTITLED = "Korivane session";
constexpr std::string_view AUTOPILOT_NOTE = "> *(advanced automatically by Autopilot, not confirmed by you)*";
constexpr std::string_view REDACTED_NOTE = "*(screenshot removed)*";
constexpr std::string_view CLIPBOARD_HEADING = "Copied to your clipboard:";

// Kinds other than reply and correction fall to the default label. A correction with the reason
// "wrong button" reads "You said this was wrong (wrong button)".
std::string user_label(UserInputRecord const& input)
{
    switch (input.kind) {
    case UserInputKind::reply:
        return "You answered";
    case UserInputKind::correction:
        return input.reason ? "You said this was wrong (" + *input.reason + ")" : "You said this was wrong";
    default:
        return "You asked";
    }
}

void append_front_matter(std::string& out, ExportRecord const& record, std::string_view title, SystemTime now)
{
    // Counted ahead of the turns because the front matter comes first. The sum equals the last
    // step number that append_turn reaches, as both count every step of every turn.
    std::size_t steps = 0;
    for (auto const& turn : record.turns)
        steps += turn.steps.size();
    out += "---\n";
    out += fmt::format("title: \"{}\"\n", title);
    // Without an app name the line is left out, unlike session.json, which writes a null.
    if (record.header.app_display_name)
        out += fmt::format("app: \"{}\"\n", one_line(*record.header.app_display_name));
    out += fmt::format("created: {}\n", to_rfc3339_local(now));
    out += fmt::format("steps: {}\n", steps);
    out += fmt::format("korivane: {}\n", KORIVANE_EXPORT_VERSION);
    out += "---\n\n";
}

// `step_number` carries over from turn to turn: after a turn of two steps, the next turn's first
// heading is number 3.
void append_turn(std::string& out, RecordedTurn const& turn, ExportOptions const& options,
                 std::span<FrameEntry const> frames, std::size_t& step_number)
{
    auto const& input = turn.user_input;
    // A task's text is left out here because write_session_md prints the first task as the
    // question at the top.
    if (input.typed && input.kind != UserInputKind::task && input.text)
        out += fmt::format("> **{}:** {}\n\n", user_label(input), *input.text);
    if (input.kind == UserInputKind::autopilot)
        out += fmt::format("{}\n\n", AUTOPILOT_NOTE);
    for (std::size_t i = 0; i < turn.steps.size(); ++i) {
        auto const& step = turn.steps[i];
        ++step_number;
        out += fmt::format("## {}. {}\n\n", step_number, step.instruction);
        // Frames are keyed by the turn's seq and the step's place in the turn from 0, not by the
        // running number. The second step of the turn with seq 4 looks for turn 4, step 1, even if
        // its heading says 9.
        auto const entry = std::ranges::find_if(frames, [&](FrameEntry const& frame) {
            return frame.turn == turn.seq && frame.step_in_turn == i;
        });
        // An entry may exist without a name, so both are tested before the name is used. The path
        // is relative to the export folder, which lets the folder be moved. A step with neither a
        // named picture nor the redacted mark gets no line at all.
        if (entry != frames.end() && entry->name)
            out += fmt::format("![Step {}]({}/{})\n\n", step_number,
                               options.annotated() ? "steps-annotated" : "steps", *entry->name);
        else if (step.redacted)
            out += fmt::format("{}\n\n", REDACTED_NOTE);
        if (step.clipboard)
            out += fmt::format("{}\n\n```\n{}\n```\n\n", CLIPBOARD_HEADING, *step.clipboard);
    }
}

} // namespace

std::string write_session_md(ExportRecord const& record, ExportOptions const& options,
                             std::span<FrameEntry const> frames, SystemTime now)
{
    // Made into one line once, then used twice: the front matter entry and the heading would both
    // be broken by a line feed in the title.
    std::string const title = one_line(options.title.empty() ? UNTITLED : std::string_view(options.title));
    std::string out;
    append_front_matter(out, record, title, now);
    out += fmt::format("# {}\n\n", title);

    // The first task in turn order is taken, wherever it stands. If that one has no text, the
    // question line is left out and later tasks are not tried.
    auto const task = std::ranges::find_if(
        record.turns, [](RecordedTurn const& turn) { return turn.user_input.kind == UserInputKind::task; });
    if (task != record.turns.end() && task->user_input.text)
        out += fmt::format("**The question:** {}\n\n", *task->user_input.text);

    // append_turn adds one before it prints, so the first heading is number 1.
    std::size_t step_number = 0;
    for (auto const& turn : record.turns)
        append_turn(out, turn, options, frames, step_number);
    return out;
}

std::string write_about_txt(std::filesystem::path const& export_folder)
{
    // No annotation script ships with the program, so the markup section ends at where the markup
    // lives instead of leading into a command line.
    std::string out;
    // Every line gets its line feed here, so the note ends with one, whereas session.json has none
    // after its last brace.
    auto line = [&out](std::string_view text) {
        out += text;
        out += '\n';
    };
    line("Korivane session export");
    line("=======================");
    line("");
    // A path need not hold valid UTF-8; the lossy conversion keeps the note readable as UTF-8
    // whatever the folder is called.
    line("Folder: " + unicode::from_utf8_lossy(export_folder.string()));
    line("");
    line("WHAT THIS IS");
    line("A record of one Korivane session: what you asked, what Korivane answered,");
    line("and a screenshot for each step with the pointer drawn where it pointed.");
    line("");
    // The two folder names below must stay the same as the ones append_turn puts in its picture
    // links.
    line("WHAT IS IN IT");
    line("session.md         a readable walkthrough you can paste anywhere");
    line("session.json       the full record, including the conversation");
    line("steps/             the screenshots exactly as captured");
    line("steps-annotated/   the same shots with the pointer and/or caption drawn");
    line("");
    line("REDOING THE MARKUP");
    line("steps/ is never written on. The pointer position and the instruction text");
    line("both live in session.json, so the annotated copies can be rebuilt at any");
    line("time, with different choices, without re-running anything.");
    line("");
    // The three escapes are the UTF-8 bytes of an em dash. A hex escape takes in every hex digit
    // that follows it, so the space after the last one is needed.
    line("PRIVACY \xE2\x80\x94 READ THIS BEFORE SHARING");
    line("These screenshots are pictures of YOUR SCREEN at the moment each step ran.");
    line("They can contain file names, message contents, account names and anything");
    line("else that happened to be visible, including windows other than the app you");
    line("were working in.");
    line("");
    line("Korivane wrote this folder because you asked it to, and wrote nothing");
    line("anywhere else. Look through steps/ before you send this to anyone.");
    return out;
}

} // namespace korivane
