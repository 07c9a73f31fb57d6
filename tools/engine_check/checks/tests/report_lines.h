#pragma once
// Test support: a check's report taken apart into its lines.
#include <sstream>
#include <string>
#include <vector>

namespace tamsel::engine::VortelChecks::testing {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace tamsel::engine::VortelChecks::testing
