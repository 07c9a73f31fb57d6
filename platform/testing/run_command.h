#pragma once
// Test support: runs a shell command (sox, espeak-ng, a reference script) with its error output
// discarded, and fails the calling test, naming the command, when it does not succeed.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamsel::platform::testing {

inline void runCommand(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

}  // namespace tamsel::platform::testing
