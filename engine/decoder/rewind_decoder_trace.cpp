#include "engine/decoder/rewind_decoder_trace.h"

#include <cstdio>
#include <unordered_map>

#include "mx/io/safetensors.h"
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

std::expected<void, RewindDecoderTraceError> RewindDecoderTrace::save(const std::filesystem::path& file,
                                                                      const std::string& sourceCapture,
                                                                      int64_t layers) const {
  TAMSEL_CHECK(layers >= 0, "decoder trace: a negative layer count");
  for (int64_t layer = 0; layer < layers; ++layer)
    for (std::string_view stage : layerStages)
      if (const std::string name = layerKey(layer, stage); !arrays.contains(name))
        return std::unexpected(RewindDecoderTraceError{1, "Missing decoder trace stage " + name});
  if (!arrays.contains("final_norm") || !arrays.contains("logits"))
    return std::unexpected(RewindDecoderTraceError{2, "Missing final decoder trace outputs"});
  const std::unordered_map<std::string, std::string> metadata{
      {"schema", std::string(schema)},
      {"source_capture", sourceCapture},
      {"compiled_mlp", "true"},
      {"mlp_down", "actual default compiled MLP output; internals not substituted"},
      {"baseline_and_trace_exact", "true"},
      {"timing_claim", "false"}};
  try {
    mx::save_safetensors(file.string(), {arrays.begin(), arrays.end()}, metadata, platform::Placement::exclusive);
  } catch (const mx::Error& error) {
    return std::unexpected(RewindDecoderTraceError{0, error.what()});
  }
  return {};
}

}  // namespace tamsel::engine
