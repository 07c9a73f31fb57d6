#pragma once
// ResearchAdapterError: why a set of research adapters was refused, with the texts a tool shows.
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::engine {

struct ResearchAdapterError {
  enum class Kind { invalidKey, layerOutOfRange, missingLayer, missingPart, shapeMismatch, nonFloat };
  Kind kind = Kind::invalidKey;
  std::string key;               // invalidKey, shapeMismatch, nonFloat
  int64_t layer = 0;             // layerOutOfRange, missingLayer, missingPart
  int64_t rangeLower = 0;        // layerOutOfRange
  int64_t rangeUpper = 0;        // layerOutOfRange
  std::string part;              // missingPart
  std::vector<int64_t> expected; // shapeMismatch
  std::vector<int64_t> actual;   // shapeMismatch
  std::string dtype;             // nonFloat, as mlx names it

  static ResearchAdapterError invalidKey(std::string key);
  static ResearchAdapterError layerOutOfRange(int64_t layer, int64_t lower, int64_t upper);
  static ResearchAdapterError missingLayer(int64_t layer);
  static ResearchAdapterError missingPart(int64_t layer, std::string part);
  static ResearchAdapterError shapeMismatch(std::string key, std::vector<int64_t> expected, std::vector<int64_t> actual);
  static ResearchAdapterError nonFloat(std::string key, std::string dtype);

  std::string description() const;
};

}  // namespace tamsel::engine
