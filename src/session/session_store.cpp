#include "session/session_store.h"

#include "session/session_bookkeeping.h"
#include "session/session_files.h"
#include "util/atomic_file.h"
#include "util/json/format.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::session" };

} // namespace

SessionStore::SessionStore(std::filesystem::path sessions_folder, Trash& trash, Clock const& clock)
    : m_sessions_folder(std::move(sessions_folder)), m_trash(trash), m_clock(clock)
{}

Result<void> SessionStore::save_session() const
{
    if (!m_current)
        return {};
    return save_session(*m_current);
}

Result<void> SessionStore::save_session(Session const& session) const
{
    return write_file_atomically(session_file_path(m_sessions_folder, session.id),
                                 serialize_session(session, json::Layout::indented));
}

std::optional<Session> SessionStore::load_session_file(std::string_view id)
{
    // The id comes from the page: anything but the hyphenated form could name a path outside the
    // folder.
    if (!Uuid::is_canonical(id)) {
        LOG.warn("[sessions] refusing to open a session named {}", json::quoted_for_message(id));
        return std::nullopt;
    }
    auto const wanted = Uuid::parse(id);
    if (!wanted)
        return std::nullopt;
    auto session = read_session_file(session_file_path(m_sessions_folder, *wanted));
    if (!session)
        return std::nullopt;
    // Saving a reopened session writes the file of its own id, so a file holding another session
    // would overwrite that one.
    if (session->id != *wanted) {
        LOG.warn("[sessions] {}.json holds session {}; not opening it", wanted->to_string(),
                 session->id.to_string());
        return std::nullopt;
    }

    session->current_step_sequence.clear();
    session->current_step_index = 0;
    session->last_active_at = session_clock_text(m_clock);
    m_current = clone_session(*session);
    // Written at once so the file shows the new stamp; should it fail, the old file still reads and
    // the next save after an answer writes the whole session again.
    (void)save_session(*session);
    return std::move(*session);
}

Session clone_session(Session const& session)
{
    return session;
}

} // namespace korivane
