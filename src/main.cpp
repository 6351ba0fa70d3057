#include "shell/start_program.h"
#include "shell/web_painting.h"
#include "util/descriptors.h"
#include "util/heap_tuning.h"

int main()
{
    // Before any thread or library can start a process: what the launcher left open without
    // close-on-exec (a pipe it reads, say) is the launcher's, and a process of ours holding it would
    // keep the launcher's reader waiting for an end that never comes.
    korivane::mark_every_descriptor_close_on_exec();
    korivane::keep_large_blocks_in_heap();
    auto const painting_notes = korivane::choose_web_painting();
    korivane::start_program(painting_notes);
}
