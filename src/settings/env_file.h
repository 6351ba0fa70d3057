#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace korivane {

class CredentialVault;
class Env;

// One configuration key and the value text to write for it.
using EnvPair = std::pair<std::string, std::string>;

// One entry of `.env` as the merge reads it: the key trimmed, the value literal to the line end.
struct EnvEntry {
    std::string_view key;
    std::string_view value;
    bool operator==(EnvEntry const&) const = default;
};

// The lines of `.env`: split at "\n", with a "\r" before it belonging to the line ending. A final
// line ending gives no empty last line.
std::vector<std::string_view> split_env_lines(std::string_view text);

// Reads a line as an entry; nothing for a blank line, a comment, a line without "=" or an empty key.
std::optional<EnvEntry> parse_env_line(std::string_view line);

// The file text after writing the pairs: each replaces the first uncommented line of its key, or is
// appended. Other lines keep their text and order; line endings become "\n".
std::string rewrite_env_text(std::string_view text, std::span<EnvPair const> pairs);

// Puts the entries of `.env` into the environment, leaving variables that are already set, so the
// first line of a key wins and the environment wins over the file. A missing, unreadable or
// non-UTF-8 file is skipped.
void merge_env_file(std::filesystem::path const& env_path, Env& env);

// Writes the pairs into `.env` through `.env.tmp`, swapped in by one rename; both are private to the
// user (mode 0600) since they may hold API keys. Errors: ".env write: {}", ".env rename: {}".
Result<void> rewrite_env_file(std::filesystem::path const& env_path, std::span<EnvPair const> pairs);

// Moves plain API keys of `.env` into the vault and leaves the marker in their place.
void migrate_env_keys_to_vault(std::filesystem::path const& env_path, CredentialVault const& vault);

} // namespace korivane
