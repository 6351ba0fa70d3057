// The whole program on the desktop, timed as a user feels it: Enter in the panel's task box until
// the overlay's colour stands around the control on the screen, and the Next hotkey until it stands
// around the next step's control. The model is a provider on 127.0.0.1 that answers at once, so
// what is measured is the program's own road: capture, prompt, locate, present, overlay. Goals on
// this machine: under 1,000 ms and under 400 ms. Run under scripts/with-desktop:
//   scripts/with-desktop build/bench/bench_guided_task
// Where the time goes is in the program's log printed at the end ([capture], [latency], locate).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"
#include "desktop/widget_factory.h"
#include "support/file_contents.h"

namespace {

using namespace std::chrono_literals;
using namespace korivane::test;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;

// Pixels of the overlay's magenta in the control's rectangle grown by 40 px, read straight from the
// root window.
std::size_t magenta_around(Display* display, ScreenRect const& control)
{
    long const margin = 40;
    XImage* image = XGetImage(display, DefaultRootWindow(display), static_cast<int>(control.x - margin),
                              static_cast<int>(std::max(0L, control.y - margin)),
                              static_cast<unsigned>(control.width + 2 * margin),
                              static_cast<unsigned>(control.height + 2 * margin), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::size_t count = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // The root's 24-bit visual: 32-bit pixels, B, G, R, padding.
            auto const pixel =
                reinterpret_cast<std::uint32_t const*>(image->data + y * image->bytes_per_line)[x];
            int const r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            if (r > 215 && g < 40 && b > 215)
                ++count;
        }
    image->f.destroy_image(image);
    return count;
}

// The median of the rounds that saw the pointer; negative when none did.
double median(std::vector<double> values)
{
    std::erase_if(values, [](double value) { return value < 0; });
    if (values.empty())
        return -1;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits (polling every 2 ms, at most 30 s) until the condition holds; the milliseconds since
// `start`, or a negative value when it never did.
template<typename Condition>
double time_until(Clock::time_point start, Condition condition)
{
    while (!condition()) {
        if (Clock::now() - start > 30s)
            return -1;
        std::this_thread::sleep_for(2ms);
    }
    return ms_since(start);
}

} // namespace

int main()
{
    desktop_probe::Connection x;
    if (!x.get()) {
        fmt::print(stderr, "needs an X display: run under scripts/with-desktop\n");
        return 1;
    }
    auto const answer = guided_task_answer("task_answer.json");
    std::vector<korivane::test::ScriptedResponse> answers;
    for (int i = 0; i < ROUNDS; ++i)
        answers.push_back(ollama_recorded_reply(answer, { answer.size(), 0ms, std::nullopt }));
    FakeProvider provider("/api/chat", std::move(answers));

    korivane::testing::WidgetFactory const factory(true, 1280, 900);
    auto const nodes = accessible_tree(factory.pid(), true);
    auto const toggles = control_rects(nodes, "toggle button", "togglebutton");
    auto const checks = control_rects(nodes, "check box", "checkbutton");
    if (toggles.empty() || checks.empty()) {
        fmt::print(stderr, "the widget factory's controls were not found\n");
        return 1;
    }

    auto const folder =
        std::filesystem::temp_directory_path() / fmt::format("korivane-guided-bench-{}", ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    write_file(folder / "data" / ".env",
               "API_PROVIDER=ollama\nOLLAMA_BASE_URL=" + provider.base_url() +
                   "\nOLLAMA_MODEL=llava\nOVERLAY_COLOR=#FF00FF\nTTS_ENABLED=false\n");
    auto const feed = folder / "feed.jsonl";
    auto const feed_lines = [&] {
        return std::filesystem::exists(feed) ? json_lines(read_file(feed)).size() : std::size_t { 0 };
    };
    std::vector<double> enter_ms, next_ms;
    {
        RunningProgram program(folder, { "KORIVANE_STEP_FEED=" + feed.string() });
        auto const panel = started_panel(x, program);
        if (!panel || !activate(factory.window())) {
            fmt::print(stderr, "the panel did not start\n{}", program.output());
            return 1;
        }
        for (int round = 0; round < ROUNDS; ++round) {
            // Type the task without sending it, so that the time starts at Enter.
            activate(*panel);
            focus_entry(program.pid(), TASK_BOX);
            korivane::testing::run_command({ "xdotool", "key", "ctrl+a" });
            korivane::testing::run_command(
                { "xdotool", "type", "--delay", "10", "Switch on the toggle and tick the check box" });
            auto const lines = feed_lines();

            auto const enter = Clock::now();
            korivane::testing::run_command({ "xdotool", "key", "Return" });
            enter_ms.push_back(
                time_until(enter, [&] { return magenta_around(x.get(), toggles.front()) > 40; }));
            time_until(enter, [&] { return feed_lines() > lines; });
            // The panel registers the Next hotkey once it shows the step: wait for that, untimed.
            desktop_probe::spin_until(
                [&] { return shows_text_starting(accessible_tree(program.pid()), "Step 1 of 2"); }, 30s);
            std::this_thread::sleep_for(500ms);

            auto const next = Clock::now();
            korivane::testing::run_command({ "xdotool", "key", "ctrl+grave" });
            next_ms.push_back(time_until(next, [&] {
                return magenta_around(x.get(), checks.front()) > 40 &&
                       magenta_around(x.get(), toggles.front()) == 0;
            }));
            time_until(next, [&] { return feed_lines() > lines + 1; });
            fmt::print("round {}: Enter -> pointer {:.0f} ms, Next -> pointer moved {:.0f} ms\n", round + 1,
                       enter_ms.back(), next_ms.back());
        }
        fmt::print("median Enter -> pointer on screen: {:.0f} ms (goal < 1000)\n", median(enter_ms));
        fmt::print("median Next -> pointer moved: {:.0f} ms (goal < 400)\n", median(next_ms));
        fmt::print("--- where the time went (program log) ---\n");
        auto const output = program.output();
        std::size_t start = 0;
        while (start < output.size()) {
            auto end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            auto const line = output.substr(start, end - start);
            if (line.contains("[capture] ok") || line.contains("[latency]") || line.contains("[locate]") ||
                line.contains("[a11y]") || line.contains("elements enumerated"))
                fmt::print("{}\n", line);
            start = end + 1;
        }
    }
    std::filesystem::remove_all(folder);
}
