#pragma once

#include <optional>
#include <string_view>

#include "ai/types.h"
#include "locator/a11y_passes.h"
#include "locator/locate_request.h"
#include "locator/locate_trace.h"
#include "locator/search_roots.h"
#include "util/result.h"

// The accessibility tier of the locator: finds a control whose accessible name matches a step's
// target text in the target window (open popups first), ranks what it finds, asks the probe of the
// model's box when the best match lies far from that box or nothing matched, and says in its trace
// what it did and why every other candidate lost.
namespace korivane {

struct A11yLocateOutcome {
    std::optional<LocatedElement> element;
    A11yTrace trace;
};

// Blocking: many round trips to other applications. Fails only when the name pattern does not
// compile; every unreadable window or element is skipped.
Result<A11yLocateOutcome> a11y_locate(A11yDesktop desktop, LocateRequest const& request,
                                      std::string_view target_text,
                                      SearchTiming const& timing = SearchTiming::real());

// The guard against a probe that landed on an unrelated control: the element's name must share a
// word with the target (for CJK text, one must contain the other). An empty name passes. A refusal
// is written into the probe's trace.
bool check_probe_shares_word(LocatedElement const& element, std::string_view target_text,
                             BboxProbeTrace& trace);

} // namespace korivane
