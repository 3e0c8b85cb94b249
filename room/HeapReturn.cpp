#include "room/HeapReturn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace HeapReturn
{
void keepLargeBlocksApart() noexcept
{
#if defined(__GLIBC__)
    // Setting the bound also fixes it: the heap no longer raises it, nor the trim threshold.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes));
#endif
}

void returnFreePages() noexcept
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace HeapReturn
