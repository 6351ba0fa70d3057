// Writes the exported pages of one session whose task holds "</script>" and whose turns carry two
// pictures into the folder given as the argument, for the page test in headless Chromium; then, in
// an export of its own into the same folder, a second session of the same day and task.
#include <cstdio>
#include <filesystem>

#include "gfx/png.h"
#include "history/session_html.h"
#include "session/session_files.h"

using namespace korivane;

namespace {

Turn turn(std::string role, std::string content, std::optional<std::string> frame = std::nullopt)
{
    Turn t;
    t.role = std::move(role);
    t.content = std::move(content);
    t.timestamp = "t";
    t.frame = std::move(frame);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: html_page_writer <folder>\n");
        return 2;
    }
    std::filesystem::path const folder = argv[1];
    auto const sessions_folder = folder / "sessions";
    Session session;
    session.id = *Uuid::parse("0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d");
    session.task_description = "Close </script><script>window.__injected=1</script> tags";
    session.started_at = "2026-01-15T10:00:00Z";
    session.last_active_at = "2026-01-15T10:22:33Z";
    session.plan_outline = { "One", "Two" };
    auto user = turn("user", "How?", "1.png");
    user.mark = StoredMark { PointerHit { { 20, 20, 40, 30 } }, 1.0f };
    auto const answer = turn("assistant", "Click </script> here");
    auto const done = turn("user", "[User completed: \"x\"]", "2.png");
    session.conversation = { user, answer, done };
    for (auto const* name : { "1.png", "2.png" }) {
        auto const png = encode_png_rgb(RgbaFrame::filled(120, 80, Rgba { 40, 160, 90, 255 }));
        if (!png || !store_frame(sessions_folder, session.id, name, *png))
            return 1;
    }
    Session later = session;
    later.id = *Uuid::parse("7a1c9e40-5b2d-4c3e-9f10-2b3c4d5e6f70");
    later.conversation = { turn("user", "Again?"), turn("assistant", "Once more") };
    for (auto const& exported : { session, later }) {
        auto const written =
            write_html_export(folder / "pages", { exported }, sessions_folder, 4, system_time_now());
        if (!written) {
            std::fprintf(stderr, "%s\n", written.error().message().c_str());
            return 1;
        }
    }
    return 0;
}
