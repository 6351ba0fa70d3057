#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "packs/learned_guide.h"

namespace korivane {

struct LearnedNotesText {
    // Empty when no note may be shown.
    std::string text;
    // The positions in the guide's notes of the notes written out in full, in the block's order.
    std::vector<std::size_t> listed;
};

// The block that tells the model what earlier sessions learned about the application. Withheld
// notes never appear; when the notes are long together, only the five that concern the task most
// are written out and the rest are named.
LearnedNotesText learned_notes_text(LearnedGuide const& guide, std::string_view task_text);

// The text lower-cased and split at every character that is not a letter or number, keeping the
// pieces of at least 3 bytes.
std::vector<std::string> ranking_words(std::string_view text);

// How many of the task's words (with repetition) are among the note's `when` and heading words.
std::size_t note_relevance(LearnedNote const& note, std::vector<std::string> const& task_words);

} // namespace korivane
