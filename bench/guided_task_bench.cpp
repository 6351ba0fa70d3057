// The whole program on the desktop, timed as a user feels it: Enter in the panel's task box until
// the overlay's colour stands around the control on the screen, and the Next hotkey until it stands
// around the next step's control. The model is a provider on 127.0.0.1 that answers at once, so
// what is measured is the program's own road: capture, prompt, locate, present, overlay. Goals on
// this machine: under 1,000 ms and under 400 ms. Run under scripts/with-desktop:
//   scripts/with-desktop build/bench/bench_guided_task
// Where the time goes is in the program's log printed at the end ([capture], [latency], locate).
// Beside the times it reports, per process of the program's tree and against the goals, the CPU
// used while the panel waits with no pointer, also as the active window (< 3 % of a core), and while
// a pointer is shown (< 30 %), and the PSS with a pointer shown (<= 250 MiB). KORIVANE_BENCH_LOG=<file> keeps the whole program log.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/guided_task_driver.h"
#include "desktop/panel_driver.h"
#include "desktop/running_program.h"
#include "desktop/widget_factory.h"
#include "process_usage.h"
#include "support/file_contents.h"

namespace {

using namespace std::chrono_literals;
using namespace korivane::test;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr std::chrono::milliseconds CPU_SPAN { 10'000 };
constexpr double CPU_IDLE_GOAL = 3;
constexpr double CPU_POINTER_GOAL = 30;
constexpr double PSS_GOAL_MIB = 250;
constexpr double ENTER_GOAL_MS = 1000;
constexpr double NEXT_GOAL_MS = 400;

// The part of the control's rectangle grown by `margin` that lies on the root window; X refuses to
// read any pixel outside it, so a control near an edge must not be read past that edge.
std::optional<ScreenRect> on_root(Display* display, ScreenRect const& control, long margin)
{
    long const root_width = DisplayWidth(display, DefaultScreen(display));
    long const root_height = DisplayHeight(display, DefaultScreen(display));
    auto const area = grown(control, margin);
    long const left = std::max(0L, area.x);
    long const top = std::max(0L, area.y);
    long const right = std::min(root_width, area.x + area.width);
    long const bottom = std::min(root_height, area.y + area.height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    return ScreenRect { left, top, right - left, bottom - top };
}

// Pixels of the overlay's magenta in the control's rectangle grown by 40 px, read straight from the
// root window.
std::size_t magenta_around(Display* display, ScreenRect const& control)
{
    auto const area = on_root(display, control, 40);
    if (!area)
        return 0;
    XImage* image = XGetImage(display, DefaultRootWindow(display), static_cast<int>(area->x),
                              static_cast<int>(area->y), static_cast<unsigned>(area->width),
                              static_cast<unsigned>(area->height), AllPlanes, ZPixmap);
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

// The program's log lines as they reach its output file, each stamped with when the bench first saw
// it: where a round's time went, to the millisecond (the log itself stamps whole seconds).
class LogWatch {
public:
    explicit LogWatch(std::filesystem::path path) : m_path(std::move(path)) {}

    // From now on, the first line with each marker is stamped in milliseconds since `start`.
    void start(Clock::time_point start)
    {
        m_start = start;
        std::error_code ignored;
        m_offset = std::filesystem::file_size(m_path, ignored);
        m_partial.clear();
        m_seen.clear();
    }

    void poll()
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        m_offset += fresh.size();
        m_partial += fresh;
        std::size_t end = 0;
        while ((end = m_partial.find('\n')) != std::string::npos) {
            auto const line = m_partial.substr(0, end);
            m_partial.erase(0, end + 1);
            for (auto const& [marker, label] : MARKERS)
                if (line.contains(marker) && !m_seen.contains(label))
                    m_seen.emplace(label, ms_since(m_start));
        }
    }

    // "capture 40 ms, element list 230 ms, …" in the order the lines came.
    std::string summary() const
    {
        std::vector<std::pair<double, std::string_view>> order;
        for (auto const& [label, at] : m_seen)
            order.emplace_back(at, label);
        std::ranges::sort(order);
        std::string text;
        for (auto const& [at, label] : order)
            text += fmt::format("{}{} {:.0f}", text.empty() ? "" : ", ", label, at);
        return text;
    }

private:
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MARKERS { {
        { "[overlay] emit kind=None", "pointer cleared" },
        { "[capture] ok", "captured" },
        { "elements enumerated", "element list read" },
        { "element list reused", "element list reused" },
        { "[latency]", "model answered" },
        { "[overlay] emit kind=Box", "pointer sent to the overlay" },
    } };

    std::filesystem::path m_path;
    Clock::time_point m_start;
    std::uintmax_t m_offset = 0;
    std::string m_partial;
    std::map<std::string_view, double> m_seen;
};

// The figure of each process of the program's tree, then the tree's total against the goal.
void print_figures(std::string_view what, std::vector<korivane::bench::ProcessFigure> const& figures,
                   std::string_view unit, std::string_view goal, bool met)
{
    fmt::print("{} (load average {:.1f}):", what, korivane::bench::load_average());
    for (auto const& figure : figures)
        fmt::print(" {}[{}] {:.1f}{},", figure.name, figure.pid, figure.value, unit);
    fmt::print(" total {:.1f}{} (goal {}{}) {}\n", korivane::bench::total_of(figures), unit, goal, unit,
               met ? "met" : "MISSED");
}

void print_cpu(std::string_view what, pid_t program, double goal_percent)
{
    auto const figures = korivane::bench::cpu_per_process(program, CPU_SPAN);
    print_figures(fmt::format("CPU of a core, {}, over {} s", what, CPU_SPAN.count() / 1000), figures, " %",
                  fmt::format("< {:.0f}", goal_percent), korivane::bench::total_of(figures) < goal_percent);
}

void print_pss(std::string_view what, pid_t program)
{
    auto const figures = korivane::bench::pss_per_process(program);
    print_figures(fmt::format("PSS, {}", what), figures, " MiB", fmt::format("<= {:.0f}", PSS_GOAL_MIB),
                  korivane::bench::total_of(figures) <= PSS_GOAL_MIB);
}

void print_median(std::string_view what, std::vector<double> const& values, double goal_ms)
{
    double const value = median(values);
    if (value < 0)
        fmt::print("median {}: never (goal <= {:.0f} ms) MISSED\n", what, goal_ms);
    else
        fmt::print("median {}: {:.0f} ms (goal <= {:.0f} ms) {}\n", what, value, goal_ms,
                   value <= goal_ms ? "met" : "MISSED");
}

// Which step of the start failed, for the report: the panel window, its ready line, or the target.
std::string start_failure(desktop_probe::Connection const& x, RunningProgram const& program, bool panel_found)
{
    if (!x.viewable_window_named("Korivane"))
        return "no viewable panel window appeared within 30 s";
    if (!panel_found) {
        std::string shown;
        for (auto const& node : accessible_tree(program.pid())) {
            auto const text = node.value("text", node.value("name", std::string {}));
            if (!text.empty())
                shown += fmt::format("\n  {}: {}", node.value("role", std::string {}), text);
        }
        return "the panel did not say \"Korivane ready — using …\" within 60 s; it shows:" + shown;
    }
    return "the widget factory's window could not be activated";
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
        LogWatch log(folder / "stdout.txt");
        auto const panel = started_panel(x, program);
        // The window manager may refuse to hand the focus over while the panel it has just mapped
        // holds it (the activation then times out): ask again rather than give the start up.
        if (!panel || !desktop_probe::spin_until([&] { return activate(factory.window()); }, 45s)) {
            fmt::print(stderr, "the panel did not start: {}\n{}",
                       start_failure(x, program, panel.has_value()), program.output());
            return 1;
        }
        // The overlay is shown about 2 s after start; the panel then waits for a task.
        std::this_thread::sleep_for(3s);
        print_cpu("panel shown, no pointer", program.pid(), CPU_IDLE_GOAL);
        print_pss("panel shown, no pointer", program.pid());
        // The panel as the active window: what animates there (the target chip's dot) costs frames.
        activate(*panel);
        std::this_thread::sleep_for(1s);
        print_cpu("panel active, nothing changes", program.pid(), CPU_IDLE_GOAL);
        for (int round = 0; round < ROUNDS; ++round) {
            // Type the task without sending it, so that the time starts at Enter.
            activate(*panel);
            focus_entry(program.pid(), TASK_BOX);
            korivane::testing::run_command({ "xdotool", "key", "ctrl+a" });
            korivane::testing::run_command(
                { "xdotool", "type", "--delay", "10", "Switch on the toggle and tick the check box" });
            auto const lines = feed_lines();

            auto const enter = Clock::now();
            log.start(enter);
            korivane::testing::run_command({ "xdotool", "key", "Return" });
            enter_ms.push_back(time_until(enter, [&] {
                log.poll();
                return magenta_around(x.get(), toggles.front()) > 40;
            }));
            auto const enter_log = log.summary();
            time_until(enter, [&] { return feed_lines() > lines; });
            // The panel registers the Next hotkey once it shows the step: wait for that, untimed.
            desktop_probe::spin_until(
                [&] { return shows_text_starting(accessible_tree(program.pid()), "Step 1 of 2"); }, 30s);
            std::this_thread::sleep_for(500ms);

            auto const next = Clock::now();
            log.start(next);
            korivane::testing::run_command({ "xdotool", "key", "ctrl+grave" });
            next_ms.push_back(time_until(next, [&] {
                log.poll();
                return magenta_around(x.get(), checks.front()) > 40 &&
                       magenta_around(x.get(), toggles.front()) == 0;
            }));
            time_until(next, [&] { return feed_lines() > lines + 1; });
            fmt::print("round {}: Enter -> pointer {:.0f} ms, Next -> pointer moved {:.0f} ms\n", round + 1,
                       enter_ms.back(), next_ms.back());
            fmt::print("  log lines after Enter (ms): {}\n  log lines after Next (ms): {}\n", enter_log,
                       log.summary());
        }
        // The last step's pointer stands on the check box.
        print_cpu("pointer shown", program.pid(), CPU_POINTER_GOAL);
        print_pss("pointer shown", program.pid());
        print_median("Enter -> pointer on screen", enter_ms, ENTER_GOAL_MS);
        print_median("Next -> pointer moved", next_ms, NEXT_GOAL_MS);
        fmt::print("--- where the time went (program log) ---\n");
        auto const output = program.output();
        if (char const* path = std::getenv("KORIVANE_BENCH_LOG"))
            write_file(path, output);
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
