#include <string>
#include <vector>

#include "shell/start_program.h"
#include "shell/web_painting.h"
#include "util/descriptors.h"
#include "util/heap_tuning.h"

int main()
{
    // What to log once logging runs: nothing has set it up yet.
    std::vector<std::string> startup_warnings;
    // Before any thread or library can start a process: what the launcher left open without
    // close-on-exec (a pipe it reads, say) is the launcher's, and a process of ours holding it would
    // keep the launcher's reader waiting for an end that never comes.
    if (auto warning = korivane::mark_every_descriptor_close_on_exec_before_logging())
        startup_warnings.push_back(std::move(*warning));
    korivane::keep_large_blocks_in_heap();
    for (auto& note : korivane::choose_web_painting())
        startup_warnings.push_back(std::move(note));
    korivane::start_program(startup_warnings);
}
