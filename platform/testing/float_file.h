#pragma once
// Test support: raw float32 or float64 values exchanged with a reference script through a file, in the
// machine's byte order.
#include <filesystem>
#include <fstream>
#include <vector>

namespace tamsel::platform::testing {

template <typename T>
std::vector<T> readValues(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<T> values;
  T v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

inline std::vector<float> readFloats(const std::filesystem::path& path) { return readValues<float>(path); }
inline std::vector<double> readDoubles(const std::filesystem::path& path) { return readValues<double>(path); }

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace tamsel::platform::testing
