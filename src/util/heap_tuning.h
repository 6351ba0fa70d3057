#pragma once

namespace korivane {

// Keeps the memory of large freed blocks in the process instead of handing it back to the system.
// Screen frames of several megabytes are allocated and freed many times a second; by default glibc
// maps each such block afresh and unmaps it when freed, and every first touch of a fresh page is a
// fault — on a virtual machine a costly one (a two-monitor capture spent 40–70 ms of its 75 in page
// faults). The price: up to the trim threshold of freed memory stays counted in the process.
// Call once at start-up, before other threads run.
void keep_large_blocks_in_heap();

} // namespace korivane
