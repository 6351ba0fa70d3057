// Making the picture a model is sent from a desktop capture: our Lanczos3 fit of the 1920×1080
// fixture within 1536×768 (→ 1365×768) and its JPEG at quality 75 (4:4:4), against Pillow doing
// the same in the same run. Inside an X desktop it also times each stage of a real window capture:
// a child process shows the fixture in a 1920×1080 window, which is captured with the rest of the
// desktop greyed, then encoded for the model, for text recognition and for the session.
//     build/bench/bench_image [runs]
//     scripts/with-desktop build/bench/bench_image [runs]
// Needs /usr/bin/python3 with Pillow (Debian's python3-pil).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/frame_encoding.h"
#include "capture/keep_set.h"
#include "capture/screen_grab.h"
#include "capture/window_capture.h"
#include "desktop_fixture.h"
#include "gfx/jpeg.h"
#include "gfx/resample.h"
#include "guide/request_capture.h"
#include "platform/linux/linux_platform.h"
#include "util/heap_tuning.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr char const* FIXTURE = bench::DESKTOP_FIXTURE;
constexpr std::uint32_t FIT_WIDTH = 1536;
constexpr std::uint32_t FIT_HEIGHT = 768;

struct PipeCloser {
    void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};
using Pipe = std::unique_ptr<std::FILE, PipeCloser>;

// One word for /bin/sh, whatever it holds.
std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a Python script with /usr/bin/python3 (the interpreter that has Pillow) and returns what it
// printed, or nothing when it failed.
std::optional<std::string> run_python(std::string_view script, std::vector<std::string> const& arguments)
{
    std::string command = "/usr/bin/python3 -c " + shell_quoted(script);
    for (auto const& argument : arguments)
        command += " " + shell_quoted(argument);

    Pipe pipe(::popen(command.c_str(), "r"));
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, got);
    if (::pclose(pipe.release()) != 0)
        return std::nullopt;
    return output;
}

// The fitted size: one scale for both sides, the smaller of the two limits', rounded half away
// from zero.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height)
{
    float const scale = std::min(static_cast<float>(FIT_WIDTH) / static_cast<float>(width),
                                 static_cast<float>(FIT_HEIGHT) / static_cast<float>(height));
    return { static_cast<std::uint32_t>(std::lround(static_cast<float>(width) * scale)),
             static_cast<std::uint32_t>(std::lround(static_cast<float>(height) * scale)) };
}

struct Timing {
    double median_ms = 0;
    double min_ms = 0;
};

template<typename Work>
Timing time_runs(int runs, Work const& work)
{
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(runs));
    work(); // warm-up: first-touch page faults and thread start-up are not what is measured
    for (int i = 0; i < runs; ++i) {
        auto const start = std::chrono::steady_clock::now();
        work();
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2], samples.front() };
}

// Pillow's medians and minimums, timed inside Python so that start-up is not counted.
constexpr char const* PILLOW_SCRIPT = R"PY(
import io, statistics, sys, time
from PIL import Image
path, width, height, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
im = Image.open(path).convert('RGB')
im.load()
def timed(work):
    work()
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        samples.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples), min(samples)
def encode():
    buffer = io.BytesIO()
    im.resize((width, height), Image.LANCZOS).save(buffer, 'JPEG', quality=75, subsampling=0)
print('resize %.3f %.3f' % timed(lambda: im.resize((width, height), Image.LANCZOS)))
print('resize_jpeg %.3f %.3f' % timed(encode))
)PY";

struct PillowTimings {
    Timing resize;
    Timing resize_jpeg;
};

std::optional<PillowTimings> time_pillow(std::uint32_t width, std::uint32_t height, int runs)
{
    auto const output = run_python(
        PILLOW_SCRIPT, { FIXTURE, std::to_string(width), std::to_string(height), std::to_string(runs) });
    if (!output)
        return std::nullopt;
    PillowTimings timings;
    if (std::sscanf(output->c_str(), "resize %lf %lf resize_jpeg %lf %lf", &timings.resize.median_ms,
                    &timings.resize.min_ms, &timings.resize_jpeg.median_ms, &timings.resize_jpeg.min_ms) != 4)
        return std::nullopt;
    return timings;
}

void print_row(char const* what, Timing timing)
{
    fmt::print("  {:<44} median {:8.3f} ms   min {:8.3f} ms\n", what, timing.median_ms, timing.min_ms);
}

// A window of another process showing `frame`, for the capture stages: the capture walks leave this
// process's own windows out, so the window must belong to a child. The child draws nothing itself:
// the picture is the window's background, which the X server repaints.
class PictureWindowProcess {
public:
    explicit PictureWindowProcess(RgbaFrame const& frame)
    {
        m_pid = ::fork();
        if (m_pid == 0)
            ::_exit(show(frame));
    }
    ~PictureWindowProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PictureWindowProcess(PictureWindowProcess const&) = delete;
    PictureWindowProcess& operator=(PictureWindowProcess const&) = delete;

    pid_t pid() const { return m_pid; }

private:
    static int show(RgbaFrame const& frame)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return 1;
        int const screen = DefaultScreen(display);
        Window const root = RootWindow(display, screen);
        std::vector<char> bgrx(frame.pixels.size());
        for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
            bgrx[i] = static_cast<char>(frame.pixels[i + 2]);
            bgrx[i + 1] = static_cast<char>(frame.pixels[i + 1]);
            bgrx[i + 2] = static_cast<char>(frame.pixels[i]);
        }
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, bgrx.data(),
                                     frame.width, frame.height, 32, 0);
        Pixmap const pixmap = XCreatePixmap(display, root, frame.width, frame.height, 24);
        XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, frame.width, frame.height);
        image->data = nullptr; // the bytes belong to the vector
        XDestroyImage(image);

        XSetWindowAttributes attributes {};
        attributes.background_pixmap = pixmap;
        Window const window = XCreateWindow(display, root, 0, 0, frame.width, frame.height, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWBackPixmap, &attributes);
        XStoreName(display, window, "Korivane capture benchmark");
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.width = static_cast<int>(frame.width);
        hints.height = static_cast<int>(frame.height);
        XSetWMNormalHints(display, window, &hints);
        XMapRaised(display, window);
        XSync(display, False);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    pid_t m_pid = -1;
};

// The child's window once the window manager lists it and it is shown.
std::optional<WindowId> wait_for_window_of(Windows& windows, pid_t pid)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (WindowId const window : windows.top_level_windows()) {
            auto const facts = windows.facts(window);
            if (facts && facts->process_id == static_cast<std::uint32_t>(pid) && facts->visible &&
                facts->frame_rect)
                return window;
        }
        ::usleep(10'000);
    }
    return std::nullopt;
}

// Each stage of capturing a real window and making its pictures; false when the desktop fails us.
bool time_capture_stages(RgbaFrame const& fixture, int runs)
{
    PictureWindowProcess const child(fixture);
    if (child.pid() < 0)
        return false;
    Platform platform = make_linux_platform();
    auto const target = wait_for_window_of(*platform.windows, child.pid());
    if (!target) {
        fmt::print(stderr, "the picture window did not appear\n");
        return false;
    }
    ::usleep(300'000); // the compositor's first paint
    CapturePorts const ports { *platform.windows, *platform.displays, *platform.screen_grabber };
    auto const area = app_windows_rect(*platform.windows, *platform.displays, *target);
    auto const first = capture_window(ports, *target, {});
    if (!area || !first) {
        fmt::print(stderr, "capture failed: {}\n", first ? "no capture area" : first.error().render());
        return false;
    }
    fmt::print("Capture of a {}x{} window of another process (area {}), {} runs each\n", fixture.width,
               fixture.height, *area, runs);

    // The walks log each keep-set at info level: one line per run would bury the figures.
    log::set_default_level(log::Level::error);
    print_row("grab (capture_rect of the area)", time_runs(runs, [&] {
                  (void)capture_rect(*platform.displays, *platform.screen_grabber, *area);
              }));
    print_row("capture area (app_windows_rect)", time_runs(runs, [&] {
                  (void)app_windows_rect(*platform.windows, *platform.displays, *target);
              }));
    print_row("keep-set walk (build_keep_set)",
              time_runs(runs, [&] { (void)build_keep_set(*platform.windows, *target, *area); }));
    auto const keep = build_keep_set(*platform.windows, *target, *area);
    print_row("greying (grey_outside_rects)", time_runs(runs, [&] {
                  auto frame = first->frame;
                  grey_outside_rects(frame, first->rect, keep);
              }));
    print_row("capture_window (all of the above)",
              time_runs(runs, [&] { (void)capture_window(ports, *target, {}); }));
    print_row("model frame (fit + JPEG q75)",
              time_runs(runs, [&] { (void)encode_jpeg(fit_for_model(first->frame), 75); }));
    print_row("capture_window_jpeg q75 (goal < 15 ms)",
              time_runs(runs, [&] { (void)capture_window_jpeg(ports, *target, 75, {}); }));
    print_row("OCR PNG (full size)", time_runs(runs, [&] { (void)encode_png_for_ocr(first->frame); }));
    // The whole capture job of a guide request for this window, as the program runs it: the target
    // check's walk (whose area the capture reads), then the capture and what is made from it at once;
    // the PNG for text recognition is made only when something asks for it.
    RequestCaptureServices const services { ports };
    print_row("request capture (target check + capture job)", time_runs(runs, [&] {
                  RequestCaptureInput input;
                  input.target = *target;
                  input.target_area = window_capture_area(*platform.windows, *platform.displays, *target);
                  (void)run_capture_job(services, input);
              }));
    print_row("session frame (JPEG q88)", time_runs(runs, [&] { (void)encode_session_frame(first->frame); }));
    return true;
}

} // namespace
} // namespace korivane

int main(int argc, char** argv)
{
    using namespace korivane;
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    keep_large_blocks_in_heap(); // as the program does at start-up

    auto const frame = bench::load_desktop_fixture();
    if (!frame)
        return 1;
    auto const [width, height] = fitted_size(frame->width, frame->height);
    fmt::print("Lanczos3 fit of {}x{} within {}x{} -> {}x{}, {} runs each, {} hardware threads\n",
               frame->width, frame->height, FIT_WIDTH, FIT_HEIGHT, width, height, runs,
               std::thread::hardware_concurrency());

    auto const ours_threaded =
        time_runs(runs, [&] { (void)resize(*frame, width, height, ResampleFilter::lanczos3); });
    auto const ours_single =
        time_runs(runs, [&] { (void)resize(*frame, width, height, ResampleFilter::lanczos3, 1); });
    // The picture a model is sent: fitted, then JPEG at quality 75.
    auto const fit_and_encode = [&](unsigned max_threads) {
        auto jpeg = encode_jpeg_rgb(resize(*frame, width, height, ResampleFilter::lanczos3, max_threads), 75);
        if (!jpeg) {
            fmt::print(stderr, "JPEG encoding failed: {}\n", jpeg.error().render());
            std::exit(1);
        }
    };
    auto const ours_jpeg_threaded = time_runs(runs, [&] { fit_and_encode(0); });
    auto const ours_jpeg_single = time_runs(runs, [&] { fit_and_encode(1); });
    print_row("ours resize, threaded", ours_threaded);
    print_row("ours resize, one thread", ours_single);
    print_row("ours resize + JPEG q75 4:4:4, threaded", ours_jpeg_threaded);
    print_row("ours resize + JPEG q75 4:4:4, one thread", ours_jpeg_single);

    auto const pillow = time_pillow(width, height, runs);
    if (!pillow) {
        fmt::print(stderr, "Pillow timing failed\n");
        return 1;
    }
    print_row("Pillow resize (RGB)", pillow->resize);
    print_row("Pillow resize + JPEG q75 4:4:4 into memory", pillow->resize_jpeg);
    fmt::print("  Pillow resize / ours threaded:   {:.2f}x (medians)\n",
               pillow->resize.median_ms / ours_threaded.median_ms);
    fmt::print("  Pillow resize / ours one thread: {:.2f}x (medians)\n",
               pillow->resize.median_ms / ours_single.median_ms);
    fmt::print("  Pillow resize + JPEG / ours threaded:   {:.2f}x (medians)\n",
               pillow->resize_jpeg.median_ms / ours_jpeg_threaded.median_ms);
    fmt::print("  Pillow resize + JPEG / ours one thread: {:.2f}x (medians)\n",
               pillow->resize_jpeg.median_ms / ours_jpeg_single.median_ms);

    if (std::getenv("DISPLAY") && !time_capture_stages(*frame, runs))
        return 1;
    return 0;
}
