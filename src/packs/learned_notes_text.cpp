/*
 * Builds the prompt block of learned notes for one guide and reports which notes it wrote out in
 * full. Withheld notes are filtered out first; a short remainder is listed whole, while a long one
 * is ranked by how many words of the task occur in a note's `when` words and heading. The
 * positions in `listed` let the caller tie later steps back to the notes the model was shown.
 */
#include "packs/learned_notes_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "packs/words.h"
#include "util/unicode.h"

namespace korivane {
namespace {

// Below this many bytes of headings and texts every note is written out; above, the notes are
// ranked by the task's words.
constexpr std::size_t FULL_LIST_BYTES = 1600;
constexpr std::size_t RANKED_NOTES = 5;

void append_note(std::string& text, LearnedNote const& note)
{
    text += fmt::format("- {}: {}\n", note.heading, note.text);
}

} // namespace

std::vector<std::string> ranking_words(std::string_view text)
{
    auto words = alphanumeric_runs(unicode::to_lower(text));
    // Sizes are bytes, not letters: "to" (2) is dropped, while "né" (3 in UTF-8) stays.
    std::erase_if(words, [](std::string const& word) { return word.size() < 3; });
    return words;
}

std::size_t note_relevance(LearnedNote const& note, std::vector<std::string> const& task_words)
{
    std::vector<std::string> note_words;
    for (auto const& entry : note.when)
        for (auto& word : ranking_words(entry))
            note_words.push_back(std::move(word));
    for (auto& word : ranking_words(note.heading))
        note_words.push_back(std::move(word));
    // A repeated task word counts again: for the words "export", "file", "export" and a note about
    // "export" the score is 2.
    return static_cast<std::size_t>(
        std::count_if(task_words.begin(), task_words.end(), [&](auto const& word) {
            return std::find(note_words.begin(), note_words.end(), word) != note_words.end();
        }));
}

LearnedNotesText learned_notes_text(LearnedGuide const& guide, std::string_view task_text)
{
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < guide.notes.size(); ++i)
        if (!is_withheld(guide.notes[i].status))
            candidates.push_back(i);
    if (candidates.empty())
        return {};

    LearnedNotesText result;
    result.text =
        fmt::format("\n[Learned notes: {}] From earlier sessions on this computer. They can be out of "
                    "date: when the screen disagrees, follow the screen.\n",
                    guide.app.empty() ? std::string_view("this application") : guide.app);
    std::size_t total = 0;
    for (auto const i : candidates)
        total += guide.notes[i].heading.size() + guide.notes[i].text.size();
    // Exactly 1600 bytes still counts as short; bullets and line ends are not part of the sum.
    if (total <= FULL_LIST_BYTES) {
        for (auto const i : candidates)
            append_note(result.text, guide.notes[i]);
        result.listed = std::move(candidates);
        return result;
    }

    auto const task_words = ranking_words(task_text);
    std::vector<std::pair<std::size_t, std::size_t>> scored; // (score, position)
    // A score of 0 leaves a note out, so fewer than five may be written, or none; such notes are
    // named in the last line instead.
    for (auto const i : candidates)
        if (auto const score = note_relevance(guide.notes[i], task_words); score > 0)
            scored.emplace_back(score, i);
    // Stable, so notes with equal scores keep the guide's order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](auto const& a, auto const& b) { return a.first > b.first; });
    if (scored.size() > RANKED_NOTES)
        scored.resize(RANKED_NOTES);
    for (auto const& [score, i] : scored) {
        append_note(result.text, guide.notes[i]);
        result.listed.push_back(i);
    }
    std::vector<std::string> others;
    for (auto const i : candidates)
        if (std::find(result.listed.begin(), result.listed.end(), i) == result.listed.end())
            others.push_back(guide.notes[i].heading);
    if (!others.empty())
        result.text +=
            fmt::format("Other notes kept for this app (not relevant here): {}\n", join_texts(others, "; "));
    return result;
}

} // namespace korivane
