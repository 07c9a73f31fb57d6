#pragma once
// A timing head with random weights at given widths (word queries dq, encoder rows de, decoder states
// at the audio rows da; inner widths h and f), written to a temporary file and loaded.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "engine/timing/timing_head.h"
#include "mx/io/safetensors.h"
#include "mx/mx.h"

namespace tamsel::bench {

inline engine::TimingHead randomTimingHead(int dq, int de, int da, int h, int f) {
  const int r = engine::TimingHead::rank;
  std::unordered_map<std::string, mx::array> w;
  auto add = [&](const std::string& name, mx::Shape shape) { w.emplace(name, mx::random::normal(shape) * 0.05f); };
  add("query.0.weight", {h, dq}), add("query.0.bias", {h}), add("query.2.weight", {2 * r, h});
  add("query.2.bias", {2 * r}), add("key.weight", {r, da}), add("key.bias", {r}), add("encoder_key.weight", {r, de});
  add("local.weight", {r, r, 3}), add("local.bias", {r}), add("cross_gate", {1});
  for (std::string p : {"blocks.0", "blocks.1"}) {
    for (std::string norm : {".audio_norm", ".query_norm", ".ffn.0"})
      add(p + norm + ".weight", {r}), add(p + norm + ".bias", {r});
    add(p + ".attention.in_proj_weight", {3 * r, r}), add(p + ".attention.in_proj_bias", {3 * r});
    add(p + ".attention.out_proj.weight", {r, r}), add(p + ".attention.out_proj.bias", {r});
    add(p + ".ffn.1.weight", {f, r}), add(p + ".ffn.1.bias", {f}), add(p + ".ffn.3.weight", {r, f}),
        add(p + ".ffn.3.bias", {r});
  }
  const auto file = std::filesystem::temp_directory_path() / ("timing-head-bench-" + std::to_string(getpid()));
  mx::save_safetensors(file.string(), w, {{"format", "tamsel-timing-head/1"}, {"kind", "cross-encoder"}});
  auto head = engine::TimingHead::load(file);
  std::filesystem::remove(file);
  if (!head) std::abort();
  return std::move(*head);
}

}  // namespace tamsel::bench
