#include "util/heap_tuning.h"

#include <malloc.h>

namespace korivane {

void keep_large_blocks_in_heap()
{
    // Blocks below 64 MiB (a 4K frame is 32 MiB) come from the heap and are reused there; the top of
    // the heap goes back to the system only beyond 128 MiB of free memory.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

} // namespace korivane
