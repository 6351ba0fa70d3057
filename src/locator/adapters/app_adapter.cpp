/*
 * Settles which window a step is about, then hands the query to the first adapter that claims it
 * and repackages that adapter's answer together with its name. Whatever that adapter says is
 * final: neither a miss nor an error passes the query on to the next one. The helpers at the end
 * turn a window into its lower-cased class, its executable's path or its executable's stem, for
 * code that recognises an application by comparing these with fixed names.
 */
#include "locator/adapters/app_adapter.h"

#include "desktop/window_primitives.h"
#include "locator/adapters/blender_adapter.h"
#include "locator/adapters/excel_adapter.h"
#include "locator/adapters/powerpoint_adapter.h"
#include "locator/adapters/word_adapter.h"
#include "util/text.h"

namespace korivane {

// The adapters and the array are function-local statics, built on the first call and alive until
// the program exits, so the returned span may be kept.
std::span<AppAdapter const* const> app_adapters()
{
    static ExcelAdapter const excel;
    static PowerPointAdapter const powerpoint;
    static WordAdapter const word;
    static BlenderAdapter const blender;
    static AppAdapter const* const adapters[] = { &excel, &powerpoint, &word, &blender };
    return adapters;
}

namespace {

// The window the tier works on: the given one as it is; else the one in front, when it belongs to
// another process that can be told.
std::optional<WindowId> adapter_window(Windows& windows, std::optional<WindowId> window)
{
    // A handle of 0 counts as no window and falls through to the one in front. A given window
    // skips the checks below, including the one for this program's own process.
    if (window && *window != 0)
        return window;
    auto const front = windows.foreground_window();
    if (!front)
        return std::nullopt;
    auto const facts = windows.facts(*front);
    if (!facts || facts->process_id == 0 || facts->process_id == windows.own_process_id())
        return std::nullopt;
    return front;
}

} // namespace

std::optional<AdapterOutcome> run_adapter_tier(AdapterPorts ports,
                                               std::span<AppAdapter const* const> adapters,
                                               std::optional<WindowId> window, AdapterQuery const& query)
{
    auto const target = adapter_window(ports.windows, window);
    if (!target)
        return std::nullopt;
    for (auto const* adapter : adapters) {
        if (!adapter->applies(ports, *target, query))
            continue;
        AdapterOutcome outcome;
        outcome.adapter_name = std::string(adapter->name());
        auto hit = adapter->locate(ports, *target, query);
        if (!hit) {
            // A failure still yields an outcome, with `match` left empty, so that the caller can
            // tell it from the case where no adapter applied.
            outcome.detail = "error: " + hit.error().message();
            return outcome;
        }
        outcome.detail = std::move(hit->detail);
        outcome.alternatives = std::move(hit->alternatives);
        outcome.match = std::move(hit->match);
        return outcome;
    }
    return std::nullopt;
}

std::string window_class_lower(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    return facts ? to_lower_ascii(facts->class_name) : std::string {};
}

std::optional<std::string> window_process_path(Windows& windows, WindowId window)
{
    auto const facts = windows.facts(window);
    if (!facts || facts->process_id == 0)
        return std::nullopt;
    auto path = window_exe_path(windows, facts->process_id);
    if (path.empty())
        return std::nullopt;
    return path;
}

std::string window_exe_stem(Windows& windows, WindowId window)
{
    return to_lower_ascii(process_exe_stem(windows, window).value_or(""));
}

} // namespace korivane
