#pragma once
// The machine's CPU model as /proc/cpuinfo names it, for the setup line benchmarks print first.
#include <fstream>
#include <string>

namespace tamsel::bench {

inline std::string cpuName() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

}  // namespace tamsel::bench
