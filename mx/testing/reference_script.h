#pragma once
// Test support: writes arrays (and text metadata) to a safetensors file in a private folder and runs a
// Python reference script of the source tree on it ("<python> <source>/<script> <file>"). The calling
// test fails, naming the command, unless the script exits 0; its output stays visible, since the
// scripts print their largest errors. Test programs define TAMSEL_PYTHON; the
// scripts are found in the checkout (platform::testing::sourcePath).
#include <cstdlib>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "mx/io/safetensors.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::mx::testing {

inline void checkWithReferenceScript(const std::string& script, const std::unordered_map<std::string, array>& arrays,
                                     const std::unordered_map<std::string, std::string>& metadata = {}) {
  platform::testing::TempFolder folder("reference");
  const std::string file = (folder.path() / "case.safetensors").string();
  save_safetensors(file, arrays, metadata);
  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath(script) + " " + file;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tamsel::mx::testing
