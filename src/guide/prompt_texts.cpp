/*
 * Builds the user message of a guidance request by plain string joining. The window block goes
 * into the session block, which the task, reply and continuation prompts take as their context and
 * place straight after their opening line; the restated goal and the language lock follow. Blocks
 * bring their own line breaks and come back empty when they have nothing to say, so callers append
 * them without checks. The system line is the one piece of kept state, built once per process.
 */
#include "guide/prompt_texts.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "prompt/language_lock.h"
#include "prompt/session_memory.h"
#include "util/log.h"
#include "util/os_version.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// expand_completion_note recognises a note by this exact opening and closing, so they must stay
// the same as the text that the sender of the note writes.
constexpr std::string_view COMPLETION_OPENING = "[User completed: \"";
constexpr std::string_view COMPLETION_CLOSING = "\"]";

// "\n\nTHE USER'S GOAL, restated: …" when the goal holds more than white space; else empty.
std::string restated_goal_block(std::string_view goal)
{
    // Only the trimmed goal is quoted, so stray line breaks around it do not end up inside the
    // quotation marks.
    auto const trimmed = unicode::trim(goal);
    if (trimmed.empty())
        return {};
    return fmt::format("\n\nTHE USER'S GOAL, restated: \"{}\". Everything you do serves this. If the current "
                       "screen shows it is already achieved, say so instead of inventing another step.",
                       trimmed);
}

std::string with_context(std::string line, std::string_view context)
{
    if (!context.empty()) {
        line += '\n';
        line += context;
    }
    return line;
}

} // namespace

std::optional<std::string> join_context_notes(std::optional<std::string> first,
                                              std::optional<std::string> second)
{
    if (!first)
        return second;
    if (!second)
        return first;
    return *first + *second;
}

std::string window_info_block(std::optional<std::string> const& title_line, std::string_view pack_block,
                              std::string_view elements_block, std::string_view system_line,
                              std::optional<std::string> const& app_state_block,
                              std::optional<std::string> const& notes)
{
    std::string block;
    if (title_line) {
        block += "\n[Current Window Info]\n";
        block += *title_line;
        block += pack_block;
    }
    block += elements_block;
    block += system_line;
    if (app_state_block)
        block += *app_state_block;
    if (notes)
        block += *notes;
    return block;
}

std::string session_context_block(std::string_view window_info, Session const* session, bool earlier_screens,
                                  bool recall)
{
    if (!session)
        return std::string(window_info);
    std::vector<std::string> parts { std::string(window_info), kept_notes_block(*session),
                                     planned_route_block(*session) };
    // Recall is asked for only when the session really holds recall screens, whatever the caller
    // passed.
    if (earlier_screens)
        parts.push_back(earlier_screens_block(*session, recall && !session->recall_screens.empty()));
    std::string joined;
    for (auto const& part : parts) {
        if (part.empty())
            continue;
        // The break goes in only once something precedes it: an empty window block with notes "A"
        // and route "B" gives "A\nB", with no blank first line.
        if (!joined.empty())
            joined += '\n';
        joined += part;
    }
    return joined;
}

std::string task_prompt(std::string_view task, std::string_view context,
                        std::optional<std::string_view> language_sample, std::string_view voice_language)
{
    auto line =
        with_context(fmt::format("The user wants help with the following task: {}\n\nHere is their current "
                                 "screen. Analyze it and provide the first navigation instruction.",
                                 task),
                     context);
    // No restated goal here, because the task itself already stands in the opening line.
    return line + language_lock_block(language_sample, task, voice_language);
}

std::string reply_prompt(std::string_view reply, std::string_view context, std::string_view goal,
                         std::optional<std::string_view> language_sample, std::string_view voice_language)
{
    // The language lock is given the goal rather than the reply, so a short answer typed by the
    // user is not what it gets as the task text.
    return with_context(std::string(reply), context) + restated_goal_block(goal) +
           language_lock_block(language_sample, goal, voice_language);
}

std::string expand_completion_note(std::string_view text, std::span<GuidanceStep const> plan_steps,
                                   bool expected_result)
{
    if (!expected_result)
        return std::string(text);
    // The length check keeps the two markers from sharing a quotation mark. A text of just the
    // opening and "]" has 19 characters and passes both tests, but the markers need 20, and the
    // subtraction below would wrap around.
    if (text.size() < COMPLETION_OPENING.size() + COMPLETION_CLOSING.size() ||
        !text.starts_with(COMPLETION_OPENING) || !text.ends_with(COMPLETION_CLOSING) || plan_steps.empty())
        return std::string(text);
    auto const quoted = text.substr(COMPLETION_OPENING.size(),
                                    text.size() - COMPLETION_OPENING.size() - COMPLETION_CLOSING.size());
    for (auto const& step : plan_steps) {
        // The quoted text must equal the instruction exactly, so [User completed: "Open File"]
        // matches only a step reading Open File.
        if (step.instruction != quoted)
            continue;
        // The first match decides: if it has no expected result, a later step with the same
        // wording is not tried and the note goes back unchanged.
        if (!step.expected_result)
            break;
        return fmt::format(
            "{} [Expected after that step: {}] Compare it with the current screen. If it matches, "
            "continue. If the screen is further along (the user went ahead), continue from where "
            "they are and never send them back. If neither, say what happened and correct course. "
            "For \"no visible change\", trust the confirmation.",
            text, *step.expected_result);
    }
    return std::string(text);
}

std::string continuation_prompt(std::string_view note, std::string_view last_state, std::string_view context,
                                std::string_view goal, std::optional<std::string_view> language_sample,
                                std::string_view voice_language)
{
    // An empty note means there is no completed action to report, so the model is asked to check
    // the last state before relying on it.
    auto line =
        note.empty()
            ? fmt::format("Resuming session. Last known state: {}. Here is the current screen. Assess "
                          "whether the state is still valid and provide the next instruction.",
                          last_state)
            : fmt::format("{} The previous state summary: {}. Here is the current screen. Please provide "
                          "the next instruction.",
                          note, last_state);
    return with_context(std::move(line), context) + restated_goal_block(goal) +
           language_lock_block(language_sample, goal, voice_language);
}

std::string system_line_for(std::optional<std::string> const& os_name)
{
    if (!os_name) {
        LOG.warn("[system] OS version unreadable; the AI gets no [System] line");
        return {};
    }
    LOG.info("[system] reported to AI: {}", *os_name);
    return fmt::format(
        "\n[System] {}. Authoritative for the OS version only; the screenshot remains authoritative "
        "for layout and for anything not stated here. Do not assume a UI from the version — use it "
        "to choose wording and to rule out steps that cannot exist on this release.\n",
        *os_name);
}

std::string const& system_line()
{
    // system_line_for logs while this is initialised, so its log line appears once through this
    // path. An unreadable version is kept as well: the empty line stays until the process ends.
    static std::string const line = system_line_for(os_version_name());
    return line;
}

} // namespace korivane
