#include "base/Allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sonavell {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // Setting the threshold at all turns its growth off.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

}  // namespace sonavell
