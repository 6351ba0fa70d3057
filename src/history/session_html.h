#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_record.h"
#include "util/json/json.h"
#include "util/result.h"
#include "util/stall_watch.h"
#include "util/time.h"

// Stored sessions as self-contained web pages (with an index), and such a page read back. The page
// carries the whole session as JSON in a script element and its pictures as data URLs in figures;
// the reader depends on exactly that shape.
namespace korivane {

inline constexpr std::string_view SESSION_SCRIPT_ID = "korivane-session";
// The name of the meta element near a page's top whose content is the session's id: which session
// a page in the folder holds, read without reading the pictures.
inline constexpr std::string_view SESSION_META_NAME = "korivane-session-id";

// "&", "<", ">" and the double quote as entities; everything else as it is.
std::string html_escape(std::string_view text);

// "<date>-<slug>.html", with "-2", "-3" … for a name already used in this export or, when `taken`
// is given, one that it reports taken (a file there that holds another session). Only digits and
// "-" of the date prefix are kept (anything else becomes "-"), so stored text never reaches the
// file name.
std::string html_page_name(std::string_view last_active_at, std::string_view task_description,
                           std::vector<std::string>& used_names,
                           std::function<bool(std::string const&)> const& taken = {});

// The id of the session that the page at `file` holds: its meta element, or for a page written
// before pages carried one, its embedded session. None when nothing there is a regular file, or
// the file is no session page. A page that names its session near its top is read no further;
// `progress` hears of every read, so that a slow folder is seen to be answering.
std::optional<std::string> page_session_id(std::filesystem::path const& file,
                                           std::function<void()> const& progress = {});

// One session's page; pictures are read from `frames_folder` and drawn with their marks.
std::string render_session_html(Session const& session, std::filesystem::path const& frames_folder,
                                std::uint32_t thickness, std::string_view export_time);

struct WrittenPage {
    std::string name;
    std::string task_description;
    std::uint64_t turns = 0;
    std::string last_active_at;
};

std::string render_index_html(std::vector<WrittenPage> const& pages);

// Writes one page per session, in order, then "index.html"; the number of pages written. A page
// already in the folder is replaced only when it holds the same session; a page of another session,
// or anything else at a name, stays, and the page takes the next free name, also when it came to
// the name while the page was being written. Each file is replaced whole or not at all. Every
// completed step, each read of a page already there included, counts as progress on the watch; once
// it is abandoned the export stops at the next step.
Result<std::uint64_t> write_html_export(std::filesystem::path const& folder,
                                        std::vector<Session> const& sessions,
                                        std::filesystem::path const& sessions_folder, std::uint32_t thickness,
                                        SystemTime now, StallWatch& watch);
// The same, with nobody watching.
Result<std::uint64_t> write_html_export(std::filesystem::path const& folder,
                                        std::vector<Session> const& sessions,
                                        std::filesystem::path const& sessions_folder, std::uint32_t thickness,
                                        SystemTime now);

// A picture of an imported session: the turn that names it (its place in the conversation, from
// 0) and which of the kept figures it is.
struct TurnPicture {
    std::uint64_t turn = 0;
    std::size_t figure = 0;

    bool operator==(TurnPicture const&) const = default;
};

struct ImportedSession {
    Session session;
    // Each figure that a turn shows, once, as standard Base64: a figure that many turns name is
    // decoded and kept a single time.
    std::vector<std::string> figures;
    // In the order of the turns.
    std::vector<TurnPicture> pictures;
};

// The error kind of a text that is not an exported session page.
struct NotASessionPage {};

// The reply repeats a figure for every turn that names it; a page may not open to more than this
// many times its own size. A page the export wrote carries each turn's figure itself, so it opens
// to less than its size; only a page whose turns share figures comes near the bound.
inline constexpr std::size_t IMPORT_REPLY_FACTOR = 2;

// The session of an exported page, every turn's frame and mark cleared, with the pictures found
// for its turns. Fails with the kind NotASessionPage when the text is not such a page, and with a
// sentence for the panel when the reply would be larger than IMPORT_REPLY_FACTOR times the page.
Result<ImportedSession> import_session_html(std::string_view page);

// The reply of opening a page: {"session": the session, "pictures": [{"turn": n, "jpeg_base64":
// the figure}, ...]}, one picture per turn that names a figure.
std::string opened_session_reply(ImportedSession const& imported);

} // namespace korivane
