#include "shell/start_program.h"
#include "shell/web_painting.h"
#include "util/heap_tuning.h"

int main()
{
    korivane::keep_large_blocks_in_heap();
    auto const painting_notes = korivane::choose_web_painting();
    korivane::start_program(painting_notes);
}
