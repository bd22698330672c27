/*
 * Pins glibc's mmap threshold at 1048576 bytes, which also ends its automatic adjustment.
 */
#include "HeapSettings.h"

#include <malloc.h>

namespace lumivane {

void SetUpHeap()
{
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

} // namespace lumivane
