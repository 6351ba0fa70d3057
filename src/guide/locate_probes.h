#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "locator/a11y_locate.h"
#include "locator/locate_request.h"
#include "util/result.h"

// The panel's locate probes: a control found by its text alone, with no plan and no model, drawn as
// a plain box. They leave the pointer, the pending candidates and the locate log alone.
namespace korivane {

struct FlowContext;

inline constexpr std::uint64_t A11Y_PROBE_BUDGET_MS = 1500;
inline constexpr std::uint64_t LOCATE_PROBE_BUDGET_MS = 500;

struct LocateProbeArgs {
    std::string text;
    // As the panel wrote it; the locator compares roles itself.
    std::optional<std::string> role;
    // Only the whole locator reads it.
    std::optional<std::string> nearby_text;
    std::optional<std::uint64_t> timeout_ms;
};

// The probe's request: no window, nothing to avoid, no model box, `timeout_ms` (else the default)
// as the accessibility budget; 0 stays 0 and means the search's own default.
LocateRequest locate_probe_request(LocateProbeArgs const& args, std::uint64_t default_budget_ms);

// The searches, blocking; run on the blocking pool. Empty: the locator's own over the platform.
struct ProbeSearches {
    std::function<Result<A11yLocateOutcome>(LocateRequest const& request, std::string const& text)> a11y;
    std::function<LocateResult(LocateRequest const& request, std::string const& text)> locate;
};

// The accessibility search alone. Refused with "task join: {}" when the job broke and with the
// search's own error; none when nothing was found.
Result<std::optional<LocatedElement>> run_locate_a11y(FlowContext& flow, ProbeSearches const& searches,
                                                      LocateProbeArgs const& args);

// The whole locator without a frame. A locate that ended in an error is refused with its message;
// none when nothing was found.
Result<std::optional<LocatedElement>> run_locate_element(FlowContext& flow, ProbeSearches const& searches,
                                                         LocateProbeArgs const& args);

} // namespace korivane
