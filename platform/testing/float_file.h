#pragma once
// Test support: the raw float32 values a reference script wrote to a file, in the machine's byte order.
#include <filesystem>
#include <fstream>
#include <vector>

namespace tamsel::platform::testing {

inline std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> values;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

}  // namespace tamsel::platform::testing
