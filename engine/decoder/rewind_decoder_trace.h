#pragma once
// RewindDecoderTrace: the named intermediate arrays of one traced decoder forward ("layer.03.q_proj",
// …), kept for the rewind diagnostics and saved as one safetensors file. Each key is recorded once per
// trace.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "mx/mx.h"

namespace tamsel::engine {

// A failure of the decoder-trace tooling (domain "RewindDecoderTrace"): a tool matches on the code.
// Code 0 is the array layer's own failure to read or write a file, its text unchanged.
struct RewindDecoderTraceError {
  static constexpr std::string_view domain = "RewindDecoderTrace";
  int code = 0;
  std::string message;
  const std::string& description() const { return message; }
};

class RewindDecoderTrace {
 public:
  // What the decoder and its attention record for every layer, in order.
  static constexpr std::array<std::string_view, 17> layerStages{
      "input",    "input_norm", "q_proj",   "k_proj",   "v_proj",            "q_norm",
      "k_norm",   "q_rope",     "k_gather", "v_gather", "k_rope",            "attention_context",
      "attention_output", "attention_residual", "post_attention_norm", "mlp_down", "output"};
  static constexpr std::string_view schema = "tamsel-rewind-decoder-layer-trace-v1";

  // Recording a key that is already present stops the process.
  void record(const std::string& key, const mx::array& value);
  // "layer.%02d." with the layer index, then the stage name: layer 3's input is "layer.03.input".
  static std::string layerKey(int64_t layer, std::string_view name);
  // Writes every array with the schema's metadata once the trace is complete: every stage of layers
  // 0 ..< layers (code 1, "Missing decoder trace stage " and the first missing name), then "final_norm"
  // and "logits" (code 2). Nothing is written when a check fails; an entry already at `file` is the
  // writer's failure (code 0), never replaced.
  std::expected<void, RewindDecoderTraceError> save(const std::filesystem::path& file, const std::string& sourceCapture,
                                                    int64_t layers) const;

  std::map<std::string, mx::array> arrays;
};

}  // namespace tamsel::engine
