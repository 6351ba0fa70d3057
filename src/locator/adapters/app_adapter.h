#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"
#include "platform/a11y.h"
#include "platform/client_origins.h"
#include "platform/office_automation.h"
#include "platform/windows.h"
#include "util/result.h"

// Application adapters: locators that ask one application's own model of its content (cells,
// slide shapes, document text, tools) where a step's target is. The locator asks them before its
// generic tiers, because an adapter that recognises its application answers exactly where the
// generic tiers can only guess.
namespace korivane {

// What the locator hands every adapter; adapters only read it.
struct AdapterQuery {
    // As the model wrote it; adapters trim it themselves.
    std::string target_text;
    // The boxes the user rejected for this step, screen pixels.
    std::vector<Rect> avoid;
    // The step's target role by its wire name ("button", "textbox", "heading" …).
    std::optional<std::string> role;
    std::optional<std::string> nearby_text;

    bool operator==(AdapterQuery const&) const = default;
};

// Where the target is.
struct AdapterMatch {
    // The located element's own name; empty when it is not known.
    std::string label;
    // How it was found ("ExcelCell", "WordText", "BlenderTool" …).
    std::string method;
    // Screen pixels.
    Rect rect;
    float confidence = 1.0f;

    bool operator==(AdapterMatch const&) const = default;
};

// What `locate` answers; without a match it is a miss, whose detail says why.
struct AdapterHit {
    // One human-readable line for the locate trace.
    std::string detail;
    // Other equally plausible places when the adapter could not single one out.
    std::vector<Rect> alternatives;
    std::optional<AdapterMatch> match;

    bool operator==(AdapterHit const&) const = default;
};

// The loopback port the Blender add-on answers on.
inline constexpr std::uint16_t BLENDER_BRIDGE_PORT = 47611;

// The ports adapters read. They must outlive the call.
struct AdapterPorts {
    Windows& windows;
    A11y& a11y;
    OfficeAutomation& office;
    ClientOrigins& client_origins;
    // Tests run their own bridge on another port.
    std::uint16_t bridge_port = BLENDER_BRIDGE_PORT;
};

// One application adapter. Implementations hold no state and may be called from any thread; they
// block for as long as their application takes to answer.
class AppAdapter {
public:
    virtual ~AppAdapter() = default;

    // The adapter's fixed name ("excel", "word" …).
    virtual std::string_view name() const = 0;

    // Whether this adapter handles the request; reads only the query, the window's class and its
    // executable, never the application.
    virtual bool applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const = 0;

    // An application that is not running or not answering is a miss naming the reason; only a
    // malformed answer from a running application is an error.
    virtual Result<AdapterHit> locate(AdapterPorts ports, WindowId window,
                                      AdapterQuery const& query) const = 0;
};

// The adapters in the order they are tried; the first that applies is the only one asked.
std::span<AppAdapter const* const> app_adapters();

// What the adapter tier keeps of the one adapter that applied.
struct AdapterOutcome {
    std::string adapter_name;
    std::string detail;
    std::vector<Rect> alternatives;
    std::optional<AdapterMatch> match;

    bool operator==(AdapterOutcome const&) const = default;
};

// Asks the first of `adapters` that applies. Without a window the one in front is used, unless
// there is none, its process is unknown or it is one of this program's own windows: then no
// adapter is consulted. None when no adapter applies. A failing adapter's outcome carries the
// detail "error: " and the error's outermost message.
std::optional<AdapterOutcome> run_adapter_tier(AdapterPorts ports,
                                               std::span<AppAdapter const* const> adapters,
                                               std::optional<WindowId> window, AdapterQuery const& query);

// The class part of the window's class hint with A–Z lower-cased; empty when it cannot be read.
std::string window_class_lower(Windows& windows, WindowId window);

// The file stem of the executable of the window's process, A–Z lower-cased; empty on any failure.
std::string window_exe_stem(Windows& windows, WindowId window);

// The full path of the executable of the window's process; none on any failure.
std::optional<std::string> window_process_path(Windows& windows, WindowId window);

} // namespace korivane
