#pragma once

// What the guided-task desktop test and its benchmark share: a model provider on 127.0.0.1 that
// streams the kept answers in the framing of the recorded provider streams, the target's
// rectangles as the accessibility bus reports them, a picture of the whole screen, and typing a
// task into the panel as a user does.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/panel_driver.h"
#include "support/fake_http_server.h"
#include "support/file_contents.h"
#include "support/provider_streams.h"
#include "x11_test_support.h"

namespace korivane::test {

// The task the recorded answers below guide through in gtk3-widget-factory.
inline constexpr char const* TASK = "Switch on the toggle and tick the check box";

// A pause hotkey for the program's settings, and the keys that press it.
inline constexpr char const* PAUSE_SETTING = "HOTKEY_PAUSE=Ctrl+Shift+KeyP\n";
inline constexpr char const* PAUSE_KEYS = "ctrl+shift+p";

inline std::string guided_task_answer(std::string_view file_name)
{
    return read_file(std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "guided_task" / file_name);
}

// ---- the provider ------------------------------------------------------------------------------

// Answers the chat path with the scripted answers in turn (a 500 once they are used up) and every
// other path with a 404, as a server without that route would.
class FakeProvider {
public:
    FakeProvider(std::string chat_path, std::vector<ScriptedResponse> answers)
        : m_state(std::make_shared<State>(std::move(answers))), m_chat_path(std::move(chat_path)),
          m_server({}, FakeHttpServer::Options { .route = route(m_state, m_chat_path) })
    {}

    // "http://127.0.0.1:<port>"
    std::string base_url() const
    {
        auto url = m_server.url("/");
        return url.substr(0, url.size() - 1);
    }
    std::vector<RecordedRequest> chat_requests() const
    {
        std::vector<RecordedRequest> chats;
        for (auto& request : m_server.requests())
            if (request.target == m_chat_path)
                chats.push_back(std::move(request));
        return chats;
    }
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void release() { m_server.release(); }
    std::uint16_t port() const { return m_server.port(); }
    // Requests whose client hung up while their answer was held back.
    int hang_ups() const { return m_server.hang_ups(); }

private:
    struct State {
        explicit State(std::vector<ScriptedResponse> scripted) : answers(std::move(scripted)) {}
        std::mutex mutex;
        std::vector<ScriptedResponse> answers;
        std::size_t next = 0;
    };

    static FakeHttpServer::Route route(std::shared_ptr<State> state, std::string chat_path)
    {
        return [state, chat_path](RecordedRequest const& request) -> std::optional<ScriptedResponse> {
            if (request.target != chat_path)
                return ScriptedResponse::text(404, "404 page not found");
            std::lock_guard lock(state->mutex);
            if (state->next >= state->answers.size())
                return std::nullopt;
            return state->answers[state->next++];
        };
    }

    std::shared_ptr<State> m_state;
    std::string m_chat_path;
    FakeHttpServer m_server;
};

// How a kept answer travels: cut into content pieces of `piece_size` bytes, each piece written on
// its own after `pause`; the piece at index `held`, when given, waits for the test's release.
struct StreamShape {
    std::size_t piece_size = 40;
    std::chrono::milliseconds pause { 0 };
    std::optional<std::size_t> held;
};

inline std::vector<std::string> content_pieces(std::string_view content, std::size_t size)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < content.size(); at += size)
        pieces.emplace_back(content.substr(at, size));
    return pieces;
}

inline ScriptedResponse shaped_reply(std::vector<std::string> const& lines, std::string tail,
                                     StreamShape shape, std::string content_type)
{
    std::vector<BodyPiece> reads;
    for (std::size_t i = 0; i < lines.size(); ++i)
        reads.push_back({ lines[i], shape.pause, shape.held == i });
    reads.push_back({ std::move(tail), shape.pause });
    auto reply =
        ScriptedResponse::streamed(std::move(reads), { { "Content-Type", std::move(content_type) } });
    reply.piece_by_piece = true;
    return reply;
}

// The first and last lines of the recorded /api/chat stream, with the answer's text as the content
// lines: the recorded field order and compact encoding, the recorded done line with its counts.
inline ScriptedResponse ollama_recorded_reply(std::string_view answer, StreamShape shape)
{
    auto const recorded = provider_stream("ollama_chat.ndjson");
    auto const first_end = recorded.find('\n');
    auto content_line = nlohmann::ordered_json::parse(recorded.substr(0, first_end));
    std::vector<std::string> lines;
    for (auto const& piece : content_pieces(answer, shape.piece_size)) {
        content_line["message"]["content"] = piece;
        lines.push_back(content_line.dump() + "\n");
    }
    return shaped_reply(lines, recorded.substr(first_end + 1), shape, "application/x-ndjson");
}

// The recorded chat-completions chunks (id, model, fingerprint, field order) carrying the answer's
// text as content deltas, then the recorded finish chunk (stopping), usage chunk and end marker.
inline ScriptedResponse openai_chat_recorded_reply(std::string_view answer, StreamShape shape)
{
    auto const recorded = provider_stream("openai_chat_tool_call.sse");
    std::vector<nlohmann::ordered_json> events;
    for (std::size_t at = 0; (at = recorded.find("data: {", at)) != std::string::npos;) {
        auto const end = recorded.find('\n', at);
        events.push_back(nlohmann::ordered_json::parse(recorded.substr(at + 6, end - at - 6)));
        at = end;
    }
    auto chunk = events.at(1);
    std::vector<std::string> lines;
    for (auto const& piece : content_pieces(answer, shape.piece_size)) {
        chunk["choices"][0]["delta"] = nlohmann::ordered_json { { "content", piece } };
        lines.push_back("data: " + chunk.dump() + "\n\n");
    }
    auto finish = events.at(events.size() - 2);
    finish["choices"][0]["finish_reason"] = "stop";
    std::string tail =
        "data: " + finish.dump() + "\n\ndata: " + events.back().dump() + "\n\ndata: [DONE]\n\n";
    return shaped_reply(lines, std::move(tail), shape, "text/event-stream");
}

// ---- the target --------------------------------------------------------------------------------

struct ScreenRect {
    long x = 0, y = 0, width = 0, height = 0;
    bool operator==(ScreenRect const&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, ScreenRect const& r)
{
    return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

inline ScreenRect rect_of(nlohmann::json const& box)
{
    return { box.value("x", 0L), box.value("y", 0L), box.value("width", 0L), box.value("height", 0L) };
}

// The showing controls of one role and name among the nodes of an accessible tree read with
// extents, on the screen as the accessibility bus reports them; top to bottom, then left to right.
inline std::vector<ScreenRect> control_rects(std::vector<nlohmann::json> const& nodes,
                                             std::string const& role, std::string const& name)
{
    std::vector<ScreenRect> rects;
    for (auto const& node : nodes)
        if (node.value("role", "") == role && node.value("name", "") == name &&
            node.value("showing", false) && node.value("width", 0) > 0 && node.value("height", 0) > 0)
            rects.push_back(rect_of(node));
    std::ranges::sort(rects,
                      [](auto const& a, auto const& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return rects;
}

inline ScreenRect grown(ScreenRect const& r, long margin)
{
    return { r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin };
}

inline bool within(ScreenRect const& a, ScreenRect const& b, long tolerance)
{
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
           std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}

// ---- the screen --------------------------------------------------------------------------------

// The root window's pixels as ImageMagick captures them, three bytes a pixel.
struct RootCapture {
    long width = 0, height = 0;
    std::string rgb;

    // Pixels of the colour (each channel within 40) in the rectangle grown by `margin`, leaving out
    // those in `except`.
    std::size_t colour_pixels(std::array<int, 3> colour, ScreenRect const& around, long margin,
                              std::optional<ScreenRect> except = std::nullopt) const
    {
        auto inside = [](ScreenRect const& r, long x, long y) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        };
        std::size_t count = 0;
        for (long y = std::max(0L, around.y - margin);
             y < std::min(height, around.y + around.height + margin); ++y)
            for (long x = std::max(0L, around.x - margin);
                 x < std::min(width, around.x + around.width + margin); ++x) {
                if (except && inside(*except, x, y))
                    continue;
                auto const* p = reinterpret_cast<unsigned char const*>(rgb.data()) + (y * width + x) * 3;
                if (std::abs(p[0] - colour[0]) <= 40 && std::abs(p[1] - colour[1]) <= 40 &&
                    std::abs(p[2] - colour[2]) <= 40)
                    ++count;
            }
        return count;
    }
};

inline RootCapture capture_root(std::filesystem::path const& keep_png = {})
{
    using korivane::testing::numbers_after;
    using korivane::testing::run_command;
    auto const info = run_command({ "xwininfo", "-root" }).output;
    RootCapture capture { numbers_after(info, "Width:").at(0), numbers_after(info, "Height:").at(0), {} };
    auto const raw = std::filesystem::temp_directory_path() / fmt::format("korivane-root-{}.rgb", ::getpid());
    run_command({ "import", "-window", "root", "-depth", "8", "rgb:" + raw.string() });
    capture.rgb = read_file(raw);
    if (!keep_png.empty())
        run_command({ "convert", "-size", fmt::format("{}x{}", capture.width, capture.height), "-depth", "8",
                      "rgb:" + raw.string(), keep_png.string() });
    std::filesystem::remove(raw);
    if (capture.rgb.size() != static_cast<std::size_t>(capture.width * capture.height * 3))
        capture.rgb.assign(static_cast<std::size_t>(capture.width * capture.height * 3), '\0');
    return capture;
}

// ---- the user ----------------------------------------------------------------------------------

// Types the task into the panel's task box (replacing what it holds) and presses Enter.
inline bool type_task(Window panel, pid_t program, std::string const& task)
{
    using korivane::testing::run_command;
    return run_command({ "xdotool", "windowactivate", "--sync", std::to_string(panel) }).status == 0 &&
           focus_entry(program, TASK_BOX) &&
           run_command({ "xdotool", "key", "--delay", "20", "ctrl+a" }).status == 0 &&
           run_command({ "xdotool", "type", "--delay", "15", task }).status == 0 &&
           run_command({ "xdotool", "key", "Return" }).status == 0;
}

inline bool activate(Window window)
{
    return korivane::testing::run_command({ "xdotool", "windowactivate", "--sync", std::to_string(window) })
               .status == 0;
}

} // namespace korivane::test
