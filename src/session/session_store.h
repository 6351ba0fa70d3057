#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/trash.h"
#include "session/session_record.h"
#include "util/clock.h"
#include "util/result.h"

// The sessions folder on disk and the one session that is current.
//
// No lock of its own: it lives in the router, and callers reach it only through the router's lock.
// Every operation does blocking file work on the calling thread.
namespace korivane {

// Sessions kept by pruning; the panel shows the same number.
inline constexpr std::size_t SESSION_KEEP_COUNT = 20;

// The marker that the first prune (the one that archives instead of trashing) has run.
inline constexpr std::string_view PRUNED_MARKER_NAME = ".pruned";
inline constexpr std::string_view PRUNED_MARKER_CONTENT = "sessions pruned at least once\n";

struct PruneCounts {
    std::uint64_t retired = 0;  // sent to the trash
    std::uint64_t archived = 0; // moved into the archive folder by the first prune
    bool operator==(PruneCounts const&) const = default;
};

class SessionStore {
public:
    // The folder must be absolute; the caller creates it.
    SessionStore(std::filesystem::path sessions_folder, Trash& trash,
                 Clock const& clock = SystemClock::instance());

    std::filesystem::path const& sessions_folder() const { return m_sessions_folder; }

    Session* current_session() { return m_current ? &*m_current : nullptr; }
    Session const* current_session() const { return m_current ? &*m_current : nullptr; }
    void set_current_session(Session session) { m_current = std::move(session); }
    void drop_current_session() { m_current.reset(); }

    // Writes the current session to "<id>.json" (indented), replacing the file atomically; does
    // nothing without one. Callers may ignore the error: the next save writes the whole file again.
    Result<void> save_session() const;
    Result<void> save_session(Session const& session) const;

    // Reopens a stored session by the id the panel sends: its steps are emptied, it is stamped as
    // active now, saved, and becomes current. None when the id is not a hyphenated UUID, when the
    // file is missing or unreadable, or when the session inside has another id; the current session
    // is then untouched.
    std::optional<Session> load_session_file(std::string_view id);

    // Keeps the `keep` newest sessions (and the current one). The first prune ever moves the older
    // ones into "archive-YYYY-MM-DD"; later ones send them to the trash.
    PruneCounts prune_sessions(std::size_t keep = SESSION_KEEP_COUNT);

private:
    std::filesystem::path m_sessions_folder;
    Trash& m_trash;
    Clock const& m_clock;
    std::optional<Session> m_current;
};

// An independent copy, the in-memory recall pictures included.
Session clone_session(Session const& session);

} // namespace korivane
