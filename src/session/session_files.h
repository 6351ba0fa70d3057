#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_record.h"
#include "util/result.h"
#include "util/uuid.h"

// The files of the sessions folder: one "<id>.json" per session, pictures under "frames/<id>/".
namespace korivane {

// "<id>.json" in the sessions folder.
std::filesystem::path session_file_path(std::filesystem::path const& sessions_folder, Uuid const& id);
// "frames/<id>" in the sessions folder.
std::filesystem::path session_frames_folder(std::filesystem::path const& sessions_folder, Uuid const& id);

// True for the names under which the file system itself can be trusted with a picture: 1 to 64
// ASCII letters, digits, '-', '.' or '_', and no "..".
bool is_valid_frame_name(std::string_view name);

// Writes a picture of a session under the given name, creating its frames folder. A refused name is
// logged as a warning; a failed write yields none without a log.
std::optional<std::string> store_frame(std::filesystem::path const& sessions_folder, Uuid const& session_id,
                                       std::string_view frame_name, std::span<std::uint8_t const> bytes);
// The picture of the user turn with index n, named "<n>.png" (the bytes are written as given).
std::optional<std::string> store_turn_frame(std::filesystem::path const& sessions_folder,
                                            Uuid const& session_id, std::uint64_t n,
                                            std::span<std::uint8_t const> bytes);

// The whole file read and parsed as a session.
Result<Session> read_session_file(std::filesystem::path const& path);

// Every readable session file of the folder ("*.json", case-sensitive), newest first: by
// last_active_at, or the file's modification time when that does not read as RFC 3339; ties by
// id, higher first. Unreadable files are skipped; a folder that cannot be listed gives nothing.
std::vector<SessionListEntry> scan_sessions(std::filesystem::path const& sessions_folder);

// True for a folder entry name that scan_sessions reads.
bool has_session_file_extension(std::filesystem::path const& name);

} // namespace korivane
