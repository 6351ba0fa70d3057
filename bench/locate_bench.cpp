// Time and hit rate of the locator's road on a real window. Run under the test desktop:
//     scripts/with-desktop build/bench/bench_locate
// Starts gtk3-widget-factory at 1920×1080, reads where its named controls are with an independent
// reader (bench/atspi_ground_truth.py over the accessibility bus), then locates each name through
// locate_target: first on that instance (the accessibility tier answers), then on a second instance
// started without the accessibility bridge, at the same place and size (the OCR tier answers, over
// the full frame). A located box counts as a hit when its centre lies inside a control of that name.
// Prints the hit rate and the median and 95th percentile time per tier.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
// Before the X11 helpers: Xlib's macros (None, Status …) break GoogleTest's headers.
#include <gtest/gtest.h>

#include "desktop/widget_factory.h"
#include "locator/orchestrator.h"
#include "platform/linux/linux_platform.h"

namespace korivane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;

// Names the page shows as text, each naming one control (a framed panel shares its label's name).
std::vector<std::string> const TARGETS {
    "Left",   "Middle", "Right",   "Sans Regular", "link button", "Inset",    "Outset",
    "Groove", "Ridge",  "Cool",    "Icon",         "Name",        "Nick",     "Andrea",
    "Cimi",   "Otto",   "chaotic", "Orville",      "Redenbacher", "Benjamin", "Company",
};

struct TruthNode {
    Rect rect;
    std::string role;
};

// Screen rectangles by name, from the independent reader's window-relative ones.
std::map<std::string, std::vector<TruthNode>> read_truth()
{
    auto const out = testing::run_command(
        { "/usr/bin/python3", KORIVANE_SOURCE_DIR "/bench/atspi_ground_truth.py", "gtk3-widget-factory" });
    std::map<std::string, std::vector<TruthNode>> truth;
    std::istringstream lines(out.output);
    std::string line;
    std::int32_t wx = 0, wy = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        if (line.starts_with("window ")) {
            std::string word;
            fields >> word >> wx >> wy;
            continue;
        }
        auto const tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::int32_t x = 0, y = 0;
        std::uint32_t w = 0, h = 0;
        fields >> x >> y >> w >> h;
        std::string role = line.substr(0, tab);
        // The role follows the four numbers.
        for (int i = 0; i < 4; ++i)
            role = role.substr(role.find(' ') + 1);
        truth[line.substr(tab + 1)].push_back({ { wx + x, wy + y, w, h }, role });
    }
    return truth;
}

// The step role a model would give the control.
std::optional<std::string> wire_role(std::string const& atspi_role)
{
    static std::map<std::string, std::string> const roles {
        { "push button", "button" }, { "toggle button", "button" }, { "combo box", "combobox" },
        { "check box", "checkbox" }, { "radio button", "radio" },   { "page tab", "tab" },
        { "label", "text" },         { "table cell", "text" },      { "table column header", "other" },
    };
    auto const found = roles.find(atspi_role);
    return found == roles.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> role_for(std::vector<TruthNode> const& nodes)
{
    // Of a panel and its label, the label is what the model points at.
    auto const smallest = std::ranges::min_element(
        nodes, {}, [](TruthNode const& n) { return std::uint64_t { n.rect.width } * n.rect.height; });
    return wire_role(smallest->role);
}

double percentile(std::vector<double> values, double p)
{
    std::ranges::sort(values);
    auto const at = static_cast<std::size_t>(std::ceil(p * values.size())) - 1;
    return values[std::min(at, values.size() - 1)];
}

struct TierFigures {
    std::vector<double> ms;
    std::vector<double> search_ms;
    int hits = 0;
    int tries = 0;
    std::map<std::string, int> decisions;
    // Times of the locates that ended with each decision.
    std::map<std::string, std::vector<double>> ms_by_decision;
};

void run_tier(char const* label, Platform& platform, WindowId window,
              std::map<std::string, std::vector<TruthNode>> const& truth, int rounds, TierFigures& figures)
{
    auto const ports = locator_ports(platform);
    for (int round = 0; round < rounds; ++round)
        for (auto const& name : TARGETS) {
            LocateRequest request;
            request.target_window = window;
            request.target_role = role_for(truth.at(name));
            // The budget of a step without pack icons.
            request.a11y_budget_ms = 500;
            auto const start = SteadyClock::now();
            auto const result = locate_target(ports, name, request, {});
            double const ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            if (round == 0 && rounds > 1)
                continue; // warm-up
            figures.ms.push_back(ms);
            figures.search_ms.push_back(result.trace.a11y.elapsed_ms);
            ++figures.tries;
            auto const decision = std::string(to_wire(result.trace.final_decision.kind));
            ++figures.decisions[decision];
            figures.ms_by_decision[decision].push_back(ms);
            bool const hit = result.located && std::ranges::any_of(truth.at(name), [&](TruthNode const& n) {
                                 return contains(n.rect, centre_of(result.located->bbox));
                             });
            figures.hits += hit;
            if (!hit)
                fmt::print("  {}: {:?} missed ({}{})\n", label, name,
                           to_wire(result.trace.final_decision.kind),
                           result.located ? fmt::format(" at {}", result.located->bbox) : "");
        }
}

void report(char const* label, TierFigures const& f)
{
    fmt::print(
        "{}: hit rate {}/{} = {:.1f}%, p50 {:.0f} ms, p95 {:.0f} ms (search alone p50 {:.0f} ms); decisions:",
        label, f.hits, f.tries, 100.0 * f.hits / std::max(f.tries, 1), percentile(f.ms, 0.5),
        percentile(f.ms, 0.95), percentile(f.search_ms, 0.5));
    for (auto const& [decision, count] : f.decisions)
        fmt::print(" {} {} (p50 {:.0f} ms)", decision, count, percentile(f.ms_by_decision.at(decision), 0.5));
    fmt::print("\n");
}

} // namespace
} // namespace korivane

int main()
{
    using namespace korivane;
    Platform platform = make_linux_platform();
    TierFigures a11y_tier, ocr_tier;
    std::map<std::string, std::vector<TruthNode>> truth;
    {
        korivane::testing::WidgetFactory const bridged(true, WIDTH, HEIGHT);
        truth = read_truth();
        for (auto const& name : TARGETS)
            if (!truth.contains(name)) {
                fmt::print("the reader found no control named {:?}\n", name);
                return 1;
            }
        run_tier("accessibility", platform, bridged.window(), truth, 4, a11y_tier);
    }
    {
        korivane::testing::WidgetFactory const pixels_only(false, WIDTH, HEIGHT);
        run_tier("ocr", platform, pixels_only.window(), truth, 2, ocr_tier);
    }
    fmt::print("gtk3-widget-factory at {}x{}, {} named controls\n", WIDTH, HEIGHT, TARGETS.size());
    report("accessibility tier", a11y_tier);
    report("ocr tier (no bridge)", ocr_tier);
    return 0;
}
