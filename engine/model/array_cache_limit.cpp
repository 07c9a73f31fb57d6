#include "engine/model/array_cache_limit.h"

#include <algorithm>

#include "mx/mx.h"

namespace tamsel::engine {
namespace {
size_t gCacheLimitBytes = 536'870'912;
}  // namespace

size_t arrayCacheLimitBytes() { return gCacheLimitBytes; }

void setArrayCacheLimit(int64_t bytes) {
  gCacheLimitBytes = size_t(std::max<int64_t>(bytes, 0));
  mx::set_cache_limit(gCacheLimitBytes);
  if (mx::get_cache_memory() > gCacheLimitBytes) mx::clear_cache();
}

}  // namespace tamsel::engine
