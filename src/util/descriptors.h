#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korivane {

// The descriptors this process has open now, in ascending order: listed from /proc/self/fd, or where
// that cannot be read (/proc not mounted) found by asking about each number below the open-file limit.
std::vector<int> open_descriptors();

// Marks close-on-exec every descriptor open now that was not in `before` (ascending, as
// open_descriptors gives it) and lacks the mark. For a library call that opens descriptors without it
// and offers no way to ask for it: every descriptor this program opens itself has the mark from its
// creation, so those found without it across the call are the library's, and a process started
// afterwards (a web or network process, a helper, a browser) must not inherit them.
void mark_close_on_exec_since(std::vector<int> const& before);

// Marks close-on-exec every descriptor open now besides the standard streams, in one call where the
// kernel offers it. For the moments before a process is started by code that passes on every
// descriptor without the mark (WebKit's web and network processes) while some lack it: what the
// program's launcher left open, what libraries opened without it. A descriptor that cannot be marked
// is logged, once for the life of the process.
void mark_every_descriptor_close_on_exec();

// The same for the process's first sweep, which runs before the log has anywhere to write: the warning
// about a descriptor that cannot be marked is answered instead, for the caller to log once logging
// runs. It is the process's one warning all the same: later sweeps log none.
std::optional<std::string> mark_every_descriptor_close_on_exec_before_logging();

} // namespace korivane
