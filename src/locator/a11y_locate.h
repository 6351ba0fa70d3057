#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "locator/a11y_passes.h"
#include "locator/locate_request.h"
#include "locator/locate_trace.h"
#include "locator/search_roots.h"
#include "util/result.h"
#include "util/runtime.h"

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

// The body of the search thread the locator starts for one locate: searches with its own copy of the
// request and sends the outcome. A locator that stopped waiting has dropped its receiver; the late
// outcome is then dropped too. Both ports must outlive the thread.
void run_a11y_search(A11yDesktop desktop, LocateRequest request, std::string target_text,
                     OneShot<Result<A11yLocateOutcome>>::Sender reply);

// The search as a job on the blocking pool, for callers that wait for it whole.
std::future<Result<A11yLocateOutcome>> run_a11y_locate_job(A11yDesktop desktop, LocateRequest request,
                                                           std::string target_text);

// The guard against a probe that landed on an unrelated control: the element's name must share a
// word with the target (for CJK text, one must contain the other). An empty name passes. A refusal
// is written into the probe's trace.
bool check_probe_shares_word(LocatedElement const& element, std::string_view target_text,
                             BboxProbeTrace& trace);

} // namespace korivane
