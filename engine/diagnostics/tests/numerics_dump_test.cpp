#include "engine/diagnostics/numerics_dump.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

TEST(NumericsDumpTest, HashIsFNV1a64InLowerCaseHex) {
  const std::string abc = "abc";
  EXPECT_EQ(NumericsDump::hash(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
            "e71fa2190541574b");
  EXPECT_EQ(NumericsDump::hash(std::span<const uint8_t>()), "cbf29ce484222325");
  // A float array hashes as its little-endian bytes: 1.0f is 00 00 80 3f.
  const float one = 1.0f;
  const uint8_t bytes[] = {0x00, 0x00, 0x80, 0x3f};
  EXPECT_EQ(NumericsDump::hash(std::span(&one, 1)), NumericsDump::hash(std::span<const uint8_t>(bytes)));
}

// The same hash computed by Python over the same bytes.
TEST(NumericsDumpTest, HashAgreesWithPython) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 131 + 7) % 256);
  const std::string command =
      std::string(TAMSEL_PYTHON) +
      " -c \"import functools; print(format(functools.reduce(lambda h, b: ((h ^ b) * 0x100000001b3) % (1 << 64),"
      " [(i * 131 + 7) % 256 for i in range(1000)], 0xcbf29ce484222325), 'x'))\"";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  EXPECT_EQ(NumericsDump::hash(bytes) + "\n", out) << command;
}

TEST(NumericsDumpTest, TopGivesTheLargestPerRowLargestFirst) {
  const auto logits = mx::array({0.5f, 3.0f, -1.0f, 2.0f, 7.0f, 7.5f, 0.0f, 1.0f}, {1, 2, 4});
  const auto top = NumericsDump::top(logits, 2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0], (std::vector<NumericsDump::Candidate>{{1, 3.0f}, {3, 2.0f}}));
  EXPECT_EQ(top[1], (std::vector<NumericsDump::Candidate>{{1, 7.5f}, {0, 7.0f}}));
}

TEST(NumericsDumpTest, LineWritesOnlyTheKeysThatAreSet) {
  NumericsDump::Line line;
  line.n = 4;
  line.kind = "session";
  line.prefixRows = 12;
  line.top = std::vector<std::vector<NumericsDump::Candidate>>{{{5, 1.5f}}};
  EXPECT_EQ(line.json(), R"({"kind":"session","n":4,"prefixRows":12,"top":[[{"logit":1.5,"token":5}]]})");
}

// ctest runs every case in a process of its own, so this case opens the process's dump.
TEST(NumericsDumpTest, WritesNumberedLinesToTheFileTheEnvironmentNames) {
  platform::testing::TempFolder folder("numerics-dump");
  const auto path = folder.path() / "dump.jsonl";
  std::ofstream(path) << "old contents\n";
  ASSERT_EQ(::setenv(NumericsDump::environmentVariable, path.c_str(), 1), 0);
  ASSERT_TRUE(NumericsDump::enabled());
  NumericsDump::write({.kind = "session", .primerAudio = "cbf29ce484222325"});
  // A logit that is not a number cannot be written as JSON: the line is dropped, its serial used up.
  NumericsDump::write({.kind = "decision", .top = std::vector<std::vector<NumericsDump::Candidate>>{{{1, NAN}}}});
  NumericsDump::write({.kind = "encoder", .pass = 0});
  std::ifstream in(path);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_EQ(nlohmann::json::parse(first), nlohmann::json::parse(R"({"n":1,"kind":"session","primerAudio":"cbf29ce484222325"})"));
  EXPECT_EQ(nlohmann::json::parse(second), nlohmann::json::parse(R"({"n":3,"kind":"encoder","pass":0})"));
}

}  // namespace
}  // namespace tamsel::engine
