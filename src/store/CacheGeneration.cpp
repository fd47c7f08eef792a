/*
 * Holds one process-wide counter that starts at 1; each bump raises it by one.
 */
#include "store/CacheGeneration.h"

namespace dw {

namespace {
unsigned g_generation = 1;
}

unsigned cacheGeneration()
{
    return g_generation;
}

void bumpCacheGeneration()
{
    ++g_generation;
}

} // namespace dw
