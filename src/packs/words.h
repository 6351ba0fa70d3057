#pragma once

#include <string>
#include <string_view>
#include <vector>

// Word splitting shared by pack matching and the learned notes.
namespace korivane {

// A Unicode letter (Alphabetic) or number (Nd, Nl, No); ASCII letters and digits among them.
bool is_alphanumeric(char32_t c);

// The non-empty runs of alphanumeric characters of a text, in order, duplicates included.
std::vector<std::string> alphanumeric_runs(std::string_view text);

// The parts of a text between separators, in order, empty parts included.
std::vector<std::string_view> split_text(std::string_view text, std::string_view separator);

// The texts joined with a separator between them.
std::string join_texts(std::vector<std::string> const& texts, std::string_view separator);

} // namespace korivane
