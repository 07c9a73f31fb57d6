#pragma once
// Test support: runs a shell command (sox, espeak-ng, a reference script) with its error output
// discarded, and fails the calling test, naming the command, when it does not succeed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamsel::platform::testing {

inline void runCommand(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// The command's standard output (its error output discarded); empty when it could not be run.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace tamsel::platform::testing
