#include "shell/start_program.h"
#include "shell/web_painting.h"
#include "util/heap_tuning.h"

int main()
{
    korivane::keep_large_blocks_in_heap();
    korivane::paint_web_pages_on_cpu();
    korivane::start_program();
}
