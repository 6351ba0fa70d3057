#pragma once

#include "util/result.h"

namespace korivane {

// Cuts every "http://" and "https://" URL in an error's text down to scheme, host and port, so that
// paths, queries and user information of an endpoint never reach the panel or a log. A removed path,
// query or fragment shows as "/...". An error whose rendered text (message and causes joined by
// ": ") holds no "://" comes back as it is; any other comes back as one error, without causes,
// whose message is the redacted text. Idempotent on its own output.
Error redact_urls(Error error);

} // namespace korivane
