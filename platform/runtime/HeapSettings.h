#pragma once
// How the program's heap is set up, once at start, before any thread: the program sets it
// and so do the benchmarks, so that they measure the heap the program runs with.

namespace lumivane {

// Pictures are allocated and freed whole, megabytes at a time: they are mapped from the
// kernel and go back to it when freed, so a running show keeps no freed picture memory
// (glibc would otherwise raise its threshold to their size and keep them on its heaps).
void SetUpHeap();

} // namespace lumivane
