#include "settings/env_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "credvault/vault.h"
#include "platform/env.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Only spaces and tabs count as leading blanks when the rewrite looks for a key's line.
std::string_view skip_blanks(std::string_view line)
{
    auto const first = line.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

bool holds_line_break_or_nul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Creates or truncates the file with mode 0600 and writes the text; the error is the OS error text.
Result<void> write_private_file(std::filesystem::path const& path, std::string_view text)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid())
        return fail(os_error_text(errno));
    // An existing temporary file keeps its old mode through O_TRUNC.
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(os_error_text(errno));
    TRY(write_all(fd.get(), text));
    if (::fsync(fd.get()) != 0)
        return fail(os_error_text(errno));
    if (int const error_number = fd.close(); error_number != 0)
        return fail(os_error_text(error_number));
    return {};
}

} // namespace

std::vector<std::string_view> split_env_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<EnvEntry> parse_env_line(std::string_view line)
{
    line = unicode::trim_start(line);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    auto const equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    auto const key = unicode::trim(line.substr(0, equals));
    if (key.empty())
        return std::nullopt;
    return EnvEntry { key, line.substr(equals + 1) };
}

std::string rewrite_env_text(std::string_view text, std::span<EnvPair const> pairs)
{
    std::vector<std::string> lines;
    for (auto line : split_env_lines(text))
        lines.emplace_back(line);
    for (auto const& [key, value] : pairs) {
        auto const prefix = key + "=";
        std::string replacement = prefix + value;
        auto const found = std::ranges::find_if(lines, [&](std::string const& line) {
            auto const rest = skip_blanks(line);
            return !rest.starts_with('#') && rest.starts_with(prefix);
        });
        if (found != lines.end())
            *found = std::move(replacement);
        else
            lines.push_back(std::move(replacement));
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            result += '\n';
        result += lines[i];
    }
    if (!result.empty() && !result.ends_with('\n'))
        result += '\n';
    return result;
}

void merge_env_file(std::filesystem::path const& env_path, Env& env)
{
    auto text = read_file_if_exists(env_path);
    if (!text || !*text || !unicode::is_valid_utf8(**text))
        return;
    for (auto line : split_env_lines(**text)) {
        auto entry = parse_env_line(line);
        if (!entry)
            continue;
        // A variable that is set keeps its value, even an empty one or one that is not UTF-8. A line
        // the environment cannot hold (a NUL in it) is dropped rather than cut short.
        if (env.lookup(entry->key).state == EnvState::absent)
            (void)env.set(entry->key, entry->value);
    }
}

Result<void> rewrite_env_file(std::filesystem::path const& env_path, std::span<EnvPair const> pairs)
{
    // A key or value with a line break would become lines of its own, able to set any other key at
    // the next start; such pairs are refused before anything is written.
    for (auto const& [key, value] : pairs) {
        if (key.empty() || key.find('=') != std::string::npos || holds_line_break_or_nul(key))
            return fail(".env write: invalid key `{}`", key);
        if (holds_line_break_or_nul(value))
            return fail(".env write: the value of {} holds a line break or NUL character", key);
    }
    auto existing = read_file_if_exists(env_path);
    if (!existing)
        return fail(".env read: {}", existing.error());
    std::string_view const old_text = *existing ? std::string_view(**existing) : std::string_view();
    // Rewriting a file that is not UTF-8 could lose its other lines; refuse and keep it as it is.
    if (!unicode::is_valid_utf8(old_text))
        return fail(".env read: stream did not contain valid UTF-8");

    auto tmp_path = env_path;
    tmp_path.replace_extension("tmp");
    if (auto written = write_private_file(tmp_path, rewrite_env_text(old_text, pairs)); !written)
        return fail(".env write: {}", written.error().message());
    std::error_code error;
    std::filesystem::rename(tmp_path, env_path, error);
    if (error)
        return fail(".env rename: {}", error.message());
    return {};
}

void migrate_env_keys_to_vault(std::filesystem::path const& env_path, CredentialVault const& vault)
{
    auto text = read_file_if_exists(env_path);
    if (!text || !*text || !unicode::is_valid_utf8(**text))
        return;
    std::vector<EnvPair> migrated;
    std::set<std::string_view> seen;
    for (auto line : split_env_lines(**text)) {
        auto const rest = unicode::trim_start(line);
        if (rest.starts_with('#'))
            continue;
        for (auto key : API_KEY_NAMES) {
            if (!rest.starts_with(key) || rest.substr(key.size()).substr(0, 1) != "=")
                continue;
            // Only the first line of a key takes effect (the merge keeps the first), and the
            // rewrite replaces only that one; a later duplicate must not overwrite its secret.
            if (!seen.insert(key).second)
                continue;
            auto const value = unicode::trim(rest.substr(key.size() + 1));
            if (value.empty() || value == VAULT_MARKER)
                continue;
            if (vault.store_api_key(key, value)) {
                migrated.emplace_back(std::string(key), std::string(VAULT_MARKER));
                LOG.info("[credvault] migrated {} from .env to the secret store", key);
            }
        }
    }
    if (migrated.empty())
        return;
    if (auto rewritten = rewrite_env_file(env_path, migrated); !rewritten)
        LOG.warn("[credvault] .env rewrite after migration failed: {}", rewritten.error());
}

} // namespace korivane
