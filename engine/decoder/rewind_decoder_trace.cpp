#include "engine/decoder/rewind_decoder_trace.h"

#include <cstdio>

#include "platform/base/check.h"

namespace tamsel::engine {

void RewindDecoderTrace::record(const std::string& key, const mx::array& value) {
  TAMSEL_CHECK(!arrays.contains(key), "decoder trace: a key was recorded twice");
  arrays.emplace(key, value);
}

std::string RewindDecoderTrace::layerKey(int64_t layer, std::string_view name) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "layer.%02lld.", static_cast<long long>(layer));
  return prefix + std::string(name);
}

}  // namespace tamsel::engine
