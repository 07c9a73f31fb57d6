#include "engine/log/engine_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::engine {
namespace {

// The sink keeps no lock of its own: the log hands it one line at a time, each whole.
TEST(EngineLogTest, LinesOfManyThreadsArriveWholeWithTheirTagsAndNoneAfterTheSinkIsTaken) {
  EngineLog::write("Checkpoint: ", "before any sink");  // goes nowhere
  std::vector<std::string> lines;
  EngineLog::setSink([&lines](const std::string& line) { lines.push_back(line); });
  constexpr int threads = 4, each = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      const std::string_view tag = t % 2 ? "Checkpoint: " : "MEDIA-CAPTIONS: ";
      for (int i = 0; i < each; ++i) EngineLog::write(tag, std::to_string(t) + "/" + std::to_string(i));
    });
  for (auto& writer : writers) writer.join();
  EngineLog::setSink(nullptr);
  EngineLog::write("Checkpoint: ", "after the sink");

  ASSERT_EQ(lines.size(), size_t{threads * each});
  std::set<std::string> expected;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < each; ++i)
      expected.insert(std::string(t % 2 ? "Checkpoint: " : "MEDIA-CAPTIONS: ") + std::to_string(t) + "/" + std::to_string(i));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
}  // namespace tamsel::engine
