#include "room/HeapReturn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace HeapReturn
{
void returnFreePages() noexcept
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace HeapReturn
