#include "shell/start_program.h"
#include "util/heap_tuning.h"

int main()
{
    korivane::keep_large_blocks_in_heap();
    korivane::start_program();
}
