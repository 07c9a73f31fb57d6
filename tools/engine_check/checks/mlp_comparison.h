#pragma once
// The MLP stage comparisons: one pair of a layer's MLP stages (QwenMLP::goldenMLPStages, plus the
// decoder trace's "captured_down") compared exactly, and the result of a stage export over several layers.
// Both records are only ever written as JSON.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

struct RewindMLPComparison {
  int64_t layer = 0;
  std::string actual;
  std::string expected;
  bool shapeMatches = false;
  bool dtypeMatches = false;
  bool bitwiseExact = false;     // equal shapes and types and identical raw bytes
  int64_t nonfiniteElements = 0;  // NaN or infinite elements of both arrays, as float32
  // Largest |actual − expected| in float32; absent for other shapes, any non-finite element or no elements.
  std::optional<float> maxAbsolute;
  std::string json() const;  // "maxAbsolute" left out when absent
};

struct RewindMLPTraceResult {
  std::vector<int64_t> layers;  // as requested
  int64_t tensors = 0;          // arrays written
  std::vector<RewindMLPComparison> comparisons;  // seven per layer, layer by layer
  // Every comparison finite and bit-exact (true for none).
  bool transparent() const;
  std::string json() const;
};

// The seven (actual, expected) pairs of each layer, in order.
inline constexpr std::array<std::pair<const char*, const char*>, 7> goldenMLPPairs{{
    {"ordinary_down", "captured_down"},
    {"observed_down", "ordinary_down"},
    {"reconstructed_down", "ordinary_down"},
    {"separate_gate", "gate"},
    {"separate_up", "up"},
    {"separate_silu", "silu"},
    {"separate_product", "product"},
}};

// Both names must be in `arrays` (a missing one stops the process).
RewindMLPComparison compareGoldenMLP(int64_t layer, const std::string& actualName, const std::string& expectedName,
                                     const std::map<std::string, mx::array>& arrays);

}  // namespace tamsel::engine
