/*
 * Writes sessions as HTML pages that carry their pictures and their own JSON, and reads such a
 * page back. An export picks a name for each session, renders the page, writes it to a hidden file
 * and moves that into place; the index follows once all pages stand. The import does not parse
 * HTML: it searches for the exact markup that the renderer writes, so both sides have to change
 * together. The session id near the top of a page lets a later export recognise and replace its
 * own page instead of adding a second one.
 */
#include "history/session_html.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "gfx/jpeg.h"
#include "history/export_files.h"
#include "history/export_rules.h"
#include "history/frame_annotation.h"
#include "session/session_files.h"
#include "session/session_store.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/io_context.h"
#include "util/json/format.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::session_html" };

constexpr std::uint8_t PAGE_JPEG_QUALITY = 80;
// A page larger than this is none of ours (the import refuses the same).
constexpr std::uintmax_t MAX_PAGE_BYTES = 256ull * 1024 * 1024;
// The meta element with the session's id stands before the style, well within this.
constexpr std::size_t META_SEARCH_BYTES = 4096;
// The import cuts the page at this text, and figure_of begins each figure with the same
// characters. If the two differ, pages still open but without pictures.
constexpr std::string_view FIGURE_OPENING = "<figure data-frame=\"";
constexpr std::string_view COMPLETED_PREFIX = "[User completed: \"";
constexpr std::string_view SKIPPED_PREFIX = "[The user did not answer your question:";

constexpr std::string_view PAGE_STYLE = R"(:root { color-scheme: light dark; }
body { margin: 0 auto; padding: 2rem 1rem 4rem; max-width: 46rem; font: 16px/1.6 system-ui, -apple-system, "Segoe UI", sans-serif; background: #fff; color: #1a1a1a; }
h1 { font-size: 1.4rem; margin: 0 0 .25rem; }
h2 { font-size: 1rem; margin: 2rem 0 .5rem; color: #555; }
.meta { color: #666; font-size: .85rem; margin: 0 0 1.5rem; }
.you { background: #ff6b35; color: #18110d; padding: .5rem .75rem; border-radius: 16px 16px 4px 16px; margin: 1rem 0 1rem auto; max-width: 80%; width: fit-content; }
.ai { margin: 1rem 0; white-space: pre-wrap; }
.done { color: #3a7d44; font-weight: 600; margin: 1rem 0; }
.note { color: #777; font-size: .85rem; font-style: italic; margin: .75rem 0; }
figure { margin: 1rem 0; }
img { max-width: 100%; border-radius: 8px; border: 1px solid #ddd; }
figcaption { color: #666; font-size: .8rem; margin-top: .35rem; }
footer { margin-top: 3rem; color: #888; font-size: .8rem; border-top: 1px solid #eee; padding-top: 1rem; }
@media (prefers-color-scheme: dark) {
  body { background: #17181a; color: #e8e8e8; }
  h2, .meta, figcaption, .note { color: #9aa0a6; }
  img { border-color: #333; }
  footer { color: #9aa0a6; border-color: #2a2c2f; }
}
)";

// A recorded click wins over the way the turn was advanced, and an unknown way gives the bare
// "Completed". The text is returned unescaped, since it can hold the clicked label; turn_line
// escapes it.
std::string completion_text(Turn const& turn)
{
    if (turn.clicked)
        return "Completed \xE2\x80\x94 clicked " + *turn.clicked;
    if (turn.advanced_by == "next")
        return "Completed \xE2\x80\x94 Next pressed";
    if (turn.advanced_by == "already_done")
        return "Completed \xE2\x80\x94 already done";
    if (turn.advanced_by == "autopilot")
        return "Completed \xE2\x80\x94 Autopilot advanced";
    return "Completed";
}

std::string turn_line(Turn const& turn)
{
    if (turn.role == "assistant")
        return "<div class=\"ai\">" + html_escape(turn.content) + "</div>\n";
    if (turn.role == "user") {
        // Both the opening and the closing must match, so a message that merely begins this way
        // stays an ordinary bubble. The stored wording is not shown; completion_text builds the
        // line from the turn's other fields.
        if (turn.content.size() >= COMPLETED_PREFIX.size() && turn.content.starts_with(COMPLETED_PREFIX) &&
            turn.content.ends_with("\"]"))
            return "<p class=\"done\">\xE2\x9C\x93 " + html_escape(completion_text(turn)) + "</p>\n";
        if (turn.content.starts_with(SKIPPED_PREFIX))
            return "<p class=\"done\">Question skipped \xE2\x80\x94 Next pressed</p>\n";
        return "<p class=\"you\">" + html_escape(turn.content) + "</p>\n";
    }
    // Any role other than assistant and user ends up here, shown by its name so that no turn is
    // dropped from the page.
    return "<p class=\"note\">" + html_escape(turn.role) + " \xC2\xB7 " + html_escape(turn.content) +
           "</p>\n";
}

// The turn's picture with its mark as a figure, or empty text when anything about it fails. A frame
// name that the store would not have written is neither read nor put into the page.
std::string figure_of(Session const& session, std::size_t index, std::filesystem::path const& frames_folder,
                      std::uint32_t thickness)
{
    auto const& turn = session.conversation[index];
    if (!turn.frame || !is_valid_frame_name(*turn.frame))
        return {};
    auto const bytes = read_file_if_exists(frames_folder / *turn.frame);
    // The result has two layers, and an empty one at either level means there are no bytes to
    // decode.
    if (!bytes || !*bytes)
        return {};
    auto const& data = **bytes;
    auto picture = annotate_stored_frame(
        std::span(reinterpret_cast<std::uint8_t const*>(data.data()), data.size()), turn.mark, thickness);
    if (!picture)
        return {};
    auto const jpeg = encode_jpeg_rgb(*picture, PAGE_JPEG_QUALITY);
    if (!jpeg)
        return {};
    // The caption is the reply that directly follows this turn. It stays empty for the last turn
    // and for one followed by anything but an assistant turn.
    std::string caption;
    if (index + 1 < session.conversation.size() && session.conversation[index + 1].role == "assistant")
        caption = session.conversation[index + 1].content;
    // The frame name goes in unescaped because the name check above has already limited its
    // characters. read_figures relies on this order: the name up to the first quote, then
    // ";base64,", then the data up to the next quote.
    return fmt::format("<figure data-frame=\"{}\" data-ext=\"jpeg\"><img src=\"data:image/jpeg;base64,{}\" "
                       "alt=\"Screen at this step\"><figcaption>{}</figcaption></figure>",
                       *turn.frame, base64_encode(*jpeg), html_escape(caption));
}

// Places a user turn's picture below the reply that it led to, by holding the figure back for one
// turn. User with picture A, then assistant, gives bubble, reply, A; two user turns with A and B
// give bubble, A, bubble, B. Other roles get their picture directly under their own line.
std::string transcript_of(Session const& session, std::filesystem::path const& frames_folder,
                          std::uint32_t thickness)
{
    std::string out;
    std::optional<std::string> held;
    for (std::size_t i = 0; i < session.conversation.size(); ++i) {
        auto const& turn = session.conversation[i];
        bool const assistant = turn.role == "assistant";
        // No reply came for the held picture, so it is put out before this turn's line; otherwise
        // it would appear under the wrong message.
        if (!assistant && held) {
            out += *held;
            held.reset();
        }
        out += turn_line(turn);
        if (turn.frame) {
            auto figure = figure_of(session, i, frames_folder, thickness);
            // Nothing is overwritten here: a user turn has already emptied the held figure at the
            // top of the loop.
            if (turn.role == "user")
                held = std::move(figure);
            else
                out += figure;
        }
        if (assistant && held) {
            out += *held;
            held.reset();
        }
    }
    // The conversation ended on a user turn, so its picture is still waiting.
    if (held)
        out += *held;
    return out;
}

std::string plan_section(Session const& session)
{
    if (session.plan_outline.empty())
        return {};
    std::string out = "<section class=\"plan\"><h2>Plan</h2><ol>";
    for (std::size_t i = 0; i < session.plan_outline.size(); ++i) {
        out += "<li>";
        // The completed steps are the first ones of the outline: a count of 2 with three steps
        // ticks indexes 0 and 1. A count beyond the list simply ticks them all.
        if (i < session.plan_completed_count)
            out += "\xE2\x9C\x93 ";
        out += html_escape(session.plan_outline[i]) + "</li>";
    }
    return out + "</ol></section>";
}

// The compact session JSON with every "<" written as \u003c, so no "</script>" can occur in it.
std::string embedded_json(Session const& session)
{
    // In JSON a "<" can stand only inside a string, where the escape means the same character, so
    // parsing the embedded text gives back the same session.
    std::string const json = serialize_session(session);
    std::string out;
    out.reserve(json.size());
    for (char const c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// The text after the first `opening` that begins within the page's first `within` bytes, up to the
// `closing` after it; none without either.
std::optional<std::string_view> text_between(std::string_view page, std::string_view opening,
                                             std::string_view closing,
                                             std::size_t within = std::string_view::npos)
{
    // The limit applies to the opening alone; the closing is sought in the whole page. The result
    // is a view into the page and must not outlive it.
    auto const at = page.substr(0, within).find(opening);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const start = at + opening.size();
    auto const end = page.find(closing, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return page.substr(start, end - start);
}

// The text of the page's session script element, as the reader finds it.
std::optional<std::string_view> embedded_session_json(std::string_view page)
{
    // The first "</script>" after the opening is the element's real end, because embedded_json
    // leaves no "<" in the text before it.
    return text_between(page, "id=\"" + std::string(SESSION_SCRIPT_ID) + "\">", "</script>");
}

// The session id of the page's meta element, which comes within its first lines, before any
// picture; none until the element has been read whole.
std::optional<std::string> meta_session_id(std::string_view page)
{
    auto const id = text_between(page, fmt::format("<meta name=\"{}\" content=\"", SESSION_META_NAME), "\"",
                                 META_SEARCH_BYTES);
    // The id is copied because page_session_id returns it after the text it was found in is gone.
    return id ? std::optional<std::string>(*id) : std::nullopt;
}

// What a page name holds in the folder: nothing, the page of the session being exported (brought
// up to date), or anything else (another session's page, or not ours), which stays.
enum class PageSlot { free, own_page, taken };

PageSlot page_slot(std::filesystem::path const& path, std::string const& session_id,
                   std::function<void()> const& progress)
{
    std::error_code missing;
    // The status is that of the entry itself, not of a link's target, so a link that leads nowhere
    // still occupies its name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing)))
        return PageSlot::free;
    // A file that yields no id compares unequal to every id and therefore counts as taken.
    return page_session_id(path, progress) == session_id ? PageSlot::own_page : PageSlot::taken;
}

std::string date_prefix(std::string_view last_active_at)
{
    std::string prefix(unicode::truncate_chars(last_active_at, 10));
    std::string safe;
    // Any character but an ASCII digit or hyphen becomes one hyphen, so the prefix can hold no
    // path separator: "2024/05/01 10:00" gives "2024-05-01". Going by code points keeps a
    // multi-byte character from turning into several hyphens.
    for (char32_t const c : unicode::code_points(prefix))
        safe += (c == U'-' || (c >= U'0' && c <= U'9')) ? static_cast<char>(c) : '-';
    return safe;
}

} // namespace

std::string html_escape(std::string_view text)
{
    return escape_markup(text);
}

// Picks the first name that is neither used in this export nor refused by the optional `taken`,
// and records it as the last entry of `used_names`. write_html_export depends on that position
// when it takes a refused name back.
std::string html_page_name(std::string_view last_active_at, std::string_view task_description,
                           std::vector<std::string>& used_names,
                           std::function<bool(std::string const&)> const& taken)
{
    auto const unavailable = [&](std::string const& candidate) {
        // `taken` runs only for names not yet used. A name that is returned has thus been put to
        // it, which is why the export can look up what it found there.
        return std::ranges::find(used_names, candidate) != used_names.end() || (taken && taken(candidate));
    };
    std::string name = date_prefix(last_active_at) + "-" + slugify(task_description) + ".html";
    if (unavailable(name)) {
        // The number goes before the extension: when "2024-05-01-tour.html" is unavailable,
        // "2024-05-01-tour-2.html" is tried, then "-3", and so on without an upper limit.
        std::string stem = name;
        while (stem.ends_with(".html"))
            stem.resize(stem.size() - 5);
        for (std::uint64_t n = 2;; ++n) {
            name = fmt::format("{}-{}.html", stem, n);
            if (!unavailable(name))
                break;
        }
    }
    used_names.push_back(name);
    return name;
}

std::optional<std::string> page_session_id(std::filesystem::path const& file,
                                           std::function<void()> const& progress)
{
    std::error_code error;
    // A symbolic link is not a regular file by this status, so it is never read as a page.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        return std::nullopt;
    auto const size = std::filesystem::file_size(file, error);
    if (error || size > MAX_PAGE_BYTES)
        return std::nullopt;
    // The callback reports progress and asks for more only until the id has turned up, so a page
    // with the meta element need not be read with all its pictures.
    auto const text = read_file_if_exists(file, [&](std::string_view so_far) {
        if (progress)
            progress();
        return !meta_session_id(so_far);
    });
    if (!text || !*text)
        return std::nullopt;
    std::string_view const page = **text;
    if (auto id = meta_session_id(page))
        return id;
    // Without a meta element the id is taken from the embedded session, which stands at the page's
    // end and needs the whole text.
    auto const json = embedded_session_json(page);
    if (!json)
        return std::nullopt;
    auto const session = parse_session(*json);
    if (!session)
        return std::nullopt;
    return session->id.to_string();
}

std::string render_session_html(Session const& session, std::filesystem::path const& frames_folder,
                                std::uint32_t thickness, std::string_view export_time)
{
    std::string const title = html_escape(session.task_description);
    std::string const meta =
        html_escape(fmt::format("Started {} \xC2\xB7 last active {} \xC2\xB7 {} turns", session.started_at,
                                session.last_active_at, session.conversation.size()));
    std::string page;
    page += "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // This element precedes the title on purpose: a task description of any length cannot push it
    // beyond the bytes that meta_session_id searches.
    page += "<meta name=\"" + std::string(SESSION_META_NAME) + "\" content=\"" +
            html_escape(session.id.to_string()) + "\">\n";
    page += "<title>" + title + "</title>\n";
    page += "<style>\n" + std::string(PAGE_STYLE) + "</style>\n";
    page += "<h1>" + title + "</h1>\n";
    page += "<p class=\"meta\">" + meta + "</p>\n";
    page += plan_section(session) + "\n";
    page += "<main>\n";
    page += transcript_of(session, frames_folder, thickness) + "</main>\n";
    page +=
        "<footer>Exported from Korivane on " + html_escape(export_time) +
        ". The conversation is complete; the pictures were kept only if screenshots were switched on while "
        "the session ran.</footer>\n";
    // The id attribute has to come last in the tag, directly before ">", because
    // embedded_session_json looks for exactly that sequence.
    page += "<script type=\"application/json\" id=\"" + std::string(SESSION_SCRIPT_ID) + "\">" +
            embedded_json(session) + "</script>\n";
    page += "</html>\n";
    return page;
}

std::string render_index_html(std::vector<WrittenPage> const& pages)
{
    std::string items;
    // The links are bare file names and work because the index is written into the same folder as
    // the pages.
    for (auto const& page : pages)
        items += fmt::format(
            "<li><a href=\"{}\">{}</a><span class=\"meta\"> \xC2\xB7 {} turns \xC2\xB7 {}</span></li>",
            html_escape(page.name), html_escape(page.task_description), page.turns,
            html_escape(unicode::truncate_chars(page.last_active_at, 10)));
    // The doubled braces in the style rules are format escapes and come out single.
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n"
        "<title>Korivane sessions</title>\n<style>\n"
        "body {{ margin: 2rem auto; max-width: 46rem; padding: 0 1rem; font: 16px/1.7 system-ui, "
        "-apple-system, \"Segoe UI\", sans-serif; }}\n"
        "li {{ margin: .5rem 0; }}\n.meta {{ color: #666; font-size: .85rem; }}\n</style>\n"
        "<h1>Korivane sessions</h1>\n"
        "<p class=\"meta\">The most recent {} are kept in the app; each file here is one of them, "
        "complete on its own.</p>\n<ul>{}</ul>\n</html>\n",
        SESSION_KEEP_COUNT, items);
}

// Returns the number of pages written, not counting the index. The first failure ends the export,
// and pages already moved into place stay there.
Result<std::uint64_t> write_html_export(std::filesystem::path const& folder,
                                        std::vector<Session> const& sessions,
                                        std::filesystem::path const& sessions_folder, std::uint32_t thickness,
                                        SystemTime now, StallWatch& watch)
{
    if (watch.abandoned())
        return std::unexpected(cannot_write(folder, "the export was given up"));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(cannot_create(folder, error.message()));
    watch.tick();
    ExportFiles files(watch);
    std::string const export_time = format_local_time(now, "%Y-%m-%d %H:%M");
    std::vector<std::string> used_names;
    std::vector<WrittenPage> pages;
    for (auto const& session : sessions) {
        std::string const id = session.id.to_string();
        // What each name was found holding, and the names at which a file turned up after they were
        // found free.
        std::map<std::string, PageSlot> found;
        std::set<std::string> came_meanwhile;
        auto const taken = [&](std::string const& candidate) {
            auto slot = page_slot(folder / candidate, id, [&] { watch.tick(); });
            // A name at which a file appeared after it was found free is not offered again even if
            // that file has since vanished. If the file is this session's own page, the slot is
            // own_page and the name remains usable.
            if (slot == PageSlot::free && came_meanwhile.contains(candidate))
                slot = PageSlot::taken;
            watch.tick();
            found[candidate] = slot;
            return slot == PageSlot::taken;
        };
        auto name = html_page_name(session.last_active_at, session.task_description, used_names, taken);
        auto const page = render_session_html(session, session_frames_folder(sessions_folder, session.id),
                                              thickness, export_time);
        // The page's content does not depend on its name, so one hidden file serves however often
        // the name is chosen again.
        auto const hidden = TRY(files.write_hidden_beside(folder / name, page));
        // Another export into this folder may have put a file at the name while the page was being
        // written: it is replaced only when it is this session's own page, and otherwise the name is
        // chosen again.
        while (!TRY(files.move_into_place(hidden, folder / name, found.at(name) == PageSlot::own_page))) {
            came_meanwhile.insert(name);
            // The refused name is withdrawn from the used ones so that it is looked at afresh:
            // should it now hold this session's own page, it can be chosen again and replaced.
            used_names.pop_back();
            name = html_page_name(session.last_active_at, session.task_description, used_names, taken);
        }
        // Pages are listed only once in place, so the index links to nothing that failed to be
        // written.
        pages.push_back(WrittenPage { name, session.task_description, session.conversation.size(),
                                      session.last_active_at });
    }
    TRY(files.replace_file(folder / "index.html", render_index_html(pages)));
    // The watch has the last word: even with every file in place, the export reports failure when
    // it was given up.
    if (!watch.finish())
        return std::unexpected(cannot_write(folder, "the export was given up"));
    return pages.size();
}

Result<std::uint64_t> write_html_export(std::filesystem::path const& folder,
                                        std::vector<Session> const& sessions,
                                        std::filesystem::path const& sessions_folder, std::uint32_t thickness,
                                        SystemTime now)
{
    // This watch lives only for the call, for callers that do not follow the progress.
    StallWatch unwatched(SystemClock::instance());
    return write_html_export(folder, sessions, sessions_folder, thickness, now, unwatched);
}

namespace {

// The pieces of the reply, written to a text or only counted: the size check before opening and the
// reply itself go through the same writer.
template<typename Out>
void write_opened_reply(Out& out, std::string_view session_json, ImportedSession const& imported)
{
    // The reply has the form {"session":{…},"pictures":[{"turn":2,"jpeg_base64":"…"}]}, where
    // "turn" is the index into the conversation, counted from 0.
    out.append(R"({"session":)");
    out.append(session_json);
    out.append(R"(,"pictures":[)");
    bool first = true;
    for (auto const& picture : imported.pictures) {
        if (!first)
            out.append(",");
        first = false;
        // Base64 needs no escaping inside a JSON text.
        out.append(fmt::format(R"({{"turn":{},"jpeg_base64":")", picture.turn));
        // A figure is written out in full for every turn that shows it, so the reply can grow far
        // beyond the page it came from.
        out.append(imported.figures[picture.figure]);
        out.append(R"("})");
    }
    out.append("]}");
}

// Offers the one operation that write_opened_reply needs, so the size is known without building
// the text.
struct ByteCount {
    std::size_t bytes = 0;
    void append(std::string_view piece) { bytes += piece.size(); }
};

// The page's figures that decode, keyed by name; each is the figure's Base64 text in the page. The
// first figure of a name that decodes is the one every turn of that name shows, so a later figure of a
// name already found is not decoded at all.
using PageFigures = std::unordered_map<std::string_view, std::string_view>;

// Keys and values are views into `page`, which has to outlive the map. A figure that is malformed
// is passed over and does not fail the import.
PageFigures read_figures(std::string_view page)
{
    PageFigures figures;
    for (auto at = page.find(FIGURE_OPENING); at != std::string_view::npos;) {
        auto const piece_start = at + FIGURE_OPENING.size();
        // The piece ends where the next figure begins, so a figure without data cannot pick up the
        // data of the one after it.
        auto const next = page.find(FIGURE_OPENING, piece_start);
        auto const piece =
            page.substr(piece_start, next == std::string_view::npos ? page.npos : next - piece_start);
        // The position moves on before any of the checks, so each `continue` below goes to the
        // next figure and the loop ends at npos.
        at = next;
        auto const quote = piece.find('"');
        if (quote == std::string_view::npos)
            continue;
        auto const name = piece.substr(0, quote);
        if (!is_valid_frame_name(name)) {
            LOG.warn("[sessions] import: refusing a picture named {}", json::quoted_for_message(name));
            continue;
        }
        if (figures.contains(name))
            continue;
        auto const marker = piece.find(";base64,");
        if (marker == std::string_view::npos)
            continue;
        // 8 is the length of ";base64,".
        auto const data_start = marker + 8;
        auto const data_end = piece.find('"', data_start);
        if (data_end == std::string_view::npos)
            continue;
        auto const data = piece.substr(data_start, data_end - data_start);
        // Strict Base64 has one text per byte string, so the text that decodes is the figure's
        // bytes encoded again.
        if (!base64_decode(data))
            continue;
        figures.emplace(name, data);
    }
    return figures;
}

} // namespace

// Rebuilds a session from a page's text without writing anything to disk. Only a missing or
// unreadable session JSON makes the page foreign; missing figures merely leave their turns without
// a picture.
Result<ImportedSession> import_session_html(std::string_view page)
{
    auto const not_a_session = [] {
        return std::unexpected(Error::of_kind<NotASessionPage>("that file is not a Korivane session"));
    };
    auto const json = embedded_session_json(page);
    if (!json)
        return not_a_session();
    auto session = parse_session(*json);
    if (!session)
        return not_a_session();

    auto const figures = read_figures(page);
    ImportedSession imported { std::move(*session), {}, {} };
    // A figure is copied out of the page once, when the first turn that shows it comes.
    std::unordered_map<std::string_view, std::size_t> kept;
    auto& conversation = imported.session.conversation;
    for (std::size_t i = 0; i < conversation.size(); ++i) {
        // Frame names and marks are removed from every turn, with or without a figure: the
        // pictures now travel in the import itself, and their marks were drawn in when the page
        // was exported.
        auto const frame = std::exchange(conversation[i].frame, std::nullopt);
        conversation[i].mark.reset();
        if (!frame)
            continue;
        auto const figure = figures.find(*frame);
        if (figure == figures.end())
            continue;
        // The list's size before the insertion is the index the new figure will get. With "a.png"
        // on turns 1 and 4 and "b.png" on turn 6, the figures are a, b and the pictures (1, 0),
        // (4, 0), (6, 1).
        auto const [at, first] = kept.try_emplace(figure->first, imported.figures.size());
        if (first)
            imported.figures.emplace_back(figure->second);
        imported.pictures.push_back(TurnPicture { i, at->second });
    }

    // The reply is measured before anything is built: one figure of 2 MB shown on 50 turns would
    // make about 100 MB out of a page little larger than 2 MB. The limit grows with the page, so a
    // large page with many different pictures still opens.
    ByteCount reply_size;
    write_opened_reply(reply_size, serialize_session(imported.session), imported);
    if (reply_size.bytes > IMPORT_REPLY_FACTOR * page.size()) {
        LOG.warn("[sessions] import: a page of {} bytes would open to {} bytes; refused", page.size(),
                 reply_size.bytes);
        return fail("that session file cannot be opened: it shows its pictures on so many turns that opening "
                    "it would take more than {} times the file's size",
                    IMPORT_REPLY_FACTOR);
    }
    LOG.info("[sessions] opened \"{}\" from a file ({} turns, {} picture(s)) -- not stored",
             imported.session.task_description, conversation.size(), imported.pictures.size());
    return imported;
}

// Uses the same writer as the size check, so an unchanged import yields exactly the number of
// bytes counted there.
std::string opened_session_reply(ImportedSession const& imported)
{
    std::string reply;
    write_opened_reply(reply, serialize_session(imported.session), imported);
    return reply;
}

} // namespace korivane
