#pragma once

namespace dw {

// Bumped whenever the cached directory tables change (refresh, cancel,
// rollback), so in-memory copies of them know to reload.
unsigned cacheGeneration();
void bumpCacheGeneration();

} // namespace dw
