#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <string_view>

#include "locator/a11y_locate.h"
#include "locator/adapters/app_adapter.h"
#include "locator/locate_request.h"
#include "locator/locator_ports.h"

// The locator's road: application adapters, the element id of the list the model saw, the
// accessibility search, then OCR with its checks, region OCR and icon templates. The first tier that
// reaches a decision ends the road; the trace says what every tier tried. Stateless but for the count
// of searches left running after their wait.
namespace korivane {

// The body of the accessibility search thread; it sends one answer on the sender.
using A11ySearchBody =
    std::function<void(A11yDesktop, LocateRequest, std::string, OneShot<Result<A11yLocateOutcome>>::Sender)>;

// What the road is built from beside the ports; tests swap parts of it.
struct LocatorSetup {
    std::span<AppAdapter const* const> adapters = app_adapters();
    A11ySearchBody search = run_a11y_search;
    // How long the accessibility search is waited for; it goes on alone afterwards.
    std::chrono::milliseconds a11y_wait { 4000 };
    std::chrono::milliseconds role_check_limit { 2000 };
};

// The road and then the label check: a text-only hit outside a trusted model box is the label
// beside the target, not the control. Blocking; never fails: failures are the decision "error".
LocateResult locate_target(LocatorPorts const& ports, std::string_view target_text,
                           LocateRequest const& request, SentFrame const& sent,
                           LocatorSetup const& setup = {});

// The road without the label check.
LocateResult run_locator(LocatorPorts const& ports, std::string_view target_text,
                         LocateRequest const& request, SentFrame const& sent, LocatorSetup const& setup = {});

// locate_target on the blocking pool without a sent frame, for the locate probe command. The ports
// must outlive the job.
std::future<LocateResult> run_locate_job(LocatorPorts ports, std::string target_text, LocateRequest request,
                                         LocatorSetup setup = {});

// The element-id tier's text check: the target and the listed name share a word; for CJK text,
// one contains the other or shares one of the target's CJK characters.
bool shares_a_token(std::string_view target_text, std::string_view name);

// The gone rule's name check: letters and digits only, lower-cased; equal, or the name contains a
// target of two or more characters.
bool name_matches_target(std::string_view snapshot_name, std::string_view target_text);

// Accessibility searches whose locate stopped waiting and that still run. While one does, later
// locates do not start another.
std::size_t abandoned_a11y_searches();

} // namespace korivane
