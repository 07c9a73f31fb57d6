// The same messages written by this encoder and by python3's standard library must be the same bytes.
#include <cstdio>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "protocol/envelope/tests/cross_check_messages.h"

namespace tamsel::protocol {
namespace {

std::map<std::string, std::string> pythonFrames(const std::string& script) {
  const std::string command = std::string(TAMSEL_PYTHON) + " " + script;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_NE(pipe, nullptr) << command;
  std::map<std::string, std::string> frames;
  if (!pipe) return frames;
  std::string output;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, n);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) frames[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return frames;
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

TEST(PythonCrossCheck, SameBytesAsTheStandardLibraryEncoder) {
  const auto python = pythonFrames(platform::testing::sourcePath("protocol/envelope/tests/cross_check.py"));
  const auto ours = testing::crossCheckFrames();
  ASSERT_EQ(python.size(), ours.size());
  for (const auto& [name, frame] : ours) {
    ASSERT_TRUE(python.contains(name)) << name;
    EXPECT_EQ(hex(frame), python.at(name)) << name;
  }
}

}  // namespace
}  // namespace tamsel::protocol
