#pragma once

namespace korivane {

// Ends the process at once with `code`: the standard streams are flushed, and nothing else runs (no
// destructors, no joins), for threads may still be using what those would tear down. In the
// sanitizer build LeakSanitizer first looks for leaks as it does at a normal exit, and a leak it
// finds turns a zero code into its own (23), so that a run which leaked does not pass for clean.
[[noreturn]] void end_process_now(int code);

} // namespace korivane
