/*
 * Maps sessions to files, stores their pictures and reads them back, singly or as a sorted list.
 * Pictures go from store_turn_frame through store_frame, which checks the name before it touches
 * the disk. Listing goes from scan_sessions through read_session_file to the parser, and a file
 * that fails there costs only its own entry. No state is kept between calls; each works from the
 * folder or path it is given.
 */
#include "session/session_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.h"
#include "util/file_io.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/time.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::session" };

constexpr std::size_t MAX_FRAME_NAME_BYTES = 64;

// Path separators are not among these, so an accepted name cannot point into another folder by way
// of a slash.
bool is_frame_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    auto contents = read_file_if_exists(path);
    if (!contents)
        return fail("could not read {}: {}", path.string(), contents.error().message());
    // The read reports a missing file as an empty value, not as an error. Callers here need a
    // session, so it becomes an error with the system's own text for ENOENT.
    if (!*contents)
        return fail("could not open {}: {}", path.string(), os_error_text(ENOENT));
    return std::move(**contents);
}

// Seconds since 1970 of the file's last write; 0 when unknown or earlier.
std::int64_t modification_seconds(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

} // namespace

std::filesystem::path session_file_path(std::filesystem::path const& sessions_folder, Uuid const& id)
{
    return sessions_folder / fmt::format("{}.json", id.to_string());
}

std::filesystem::path session_frames_folder(std::filesystem::path const& sessions_folder, Uuid const& id)
{
    return sessions_folder / "frames" / id.to_string();
}

bool is_valid_frame_name(std::string_view name)
{
    // The length is counted in bytes. Two dots in a row are refused anywhere, so "a..b.png" fails
    // although each character is allowed.
    return !name.empty() && name.size() <= MAX_FRAME_NAME_BYTES &&
           name.find("..") == std::string_view::npos && std::ranges::all_of(name, is_frame_name_character);
}

std::optional<std::string> store_frame(std::filesystem::path const& sessions_folder, Uuid const& session_id,
                                       std::string_view frame_name, std::span<std::uint8_t const> bytes)
{
    // Comes before the path is built, so a refused name creates no folder either.
    if (!is_valid_frame_name(frame_name)) {
        LOG.warn("[sessions] refusing to write a frame named {}", json::quoted_for_message(frame_name));
        return std::nullopt;
    }
    auto const folder = session_frames_folder(sessions_folder, session_id);
    std::error_code error;
    // A folder that already exists is not an error, so later pictures of the same session pass
    // through here too.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::nullopt;
    // Views the bytes as characters without copying. The explicit size matters because picture
    // data may contain zero bytes.
    std::string_view const contents(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    if (!write_file_atomically(folder / std::string(frame_name), contents))
        return std::nullopt;
    return std::string(frame_name);
}

std::optional<std::string> store_turn_frame(std::filesystem::path const& sessions_folder,
                                            Uuid const& session_id, std::uint64_t n,
                                            std::span<std::uint8_t const> bytes)
{
    // Such a name passes the check: at most 20 digits and ".png" make 24 bytes.
    return store_frame(sessions_folder, session_id, fmt::format("{}.png", n), bytes);
}

Result<Session> read_session_file(std::filesystem::path const& path)
{
    auto const text = TRY(read_whole_file(path));
    return parse_session(text);
}

bool has_session_file_extension(std::filesystem::path const& name)
{
    // Only the last extension counts, so "a.json.tmp" is not taken, nor is a file named just
    // ".json", which has no extension by the standard library's rules.
    return name.extension() == ".json";
}

std::vector<SessionListEntry> scan_sessions(std::filesystem::path const& sessions_folder)
{
    std::vector<SessionListEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(sessions_folder, error);
    if (error)
        return entries;
    // Advancing with an error code avoids an exception. If the listing fails midway, the loop ends
    // and the entries gathered so far are still sorted and returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        auto const& path = it->path();
        if (!has_session_file_extension(path.filename()))
            continue;
        auto session = read_session_file(path);
        if (!session)
            continue;
        SessionListEntry entry;
        entry.id = session->id.to_string();
        entry.task_description = std::move(session->task_description);
        if (session->current_state_summary)
            entry.summary_text = std::move(session->current_state_summary->summary_text);
        entry.turns = session->conversation.size();
        // Parsed before the text is moved into the entry below. Both sources give seconds since
        // 1970, so entries dated either way can be compared.
        auto const active = parse_rfc3339_unix_seconds(session->last_active_at);
        entry.recency = active ? *active : modification_seconds(path);
        entry.last_active_at = std::move(session->last_active_at);
        entry.file = path;
        entries.push_back(std::move(entry));
    }
    // Times are whole seconds, so sessions last active within the same second tie, and the
    // comparison of their id texts gives them a fixed order whatever order the folder was listed
    // in.
    std::ranges::stable_sort(entries, [](SessionListEntry const& a, SessionListEntry const& b) {
        if (a.recency != b.recency)
            return a.recency > b.recency;
        return a.id > b.id;
    });
    return entries;
}

} // namespace korivane
