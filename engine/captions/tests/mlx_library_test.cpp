// The version probe behind the statistics' "mlxVersion": asked once however many threads race for it.
#include "engine/captions/mlx_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mx/core/system_info.h"

namespace tamsel::engine {
namespace {

TEST(MLXLibraryTest, TheQueryRunsOnceForThreadsThatAskTogether) {
  std::atomic<int> asked = 0;
  const CachedVersion version([&]() -> std::optional<std::string> {
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long enough for the others to arrive
    return "0.25.1";
  });
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = version.value(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(asked.load(), 1);
  for (const auto& value : seen) EXPECT_EQ(value, "0.25.1");
  EXPECT_EQ(version.value(), "0.25.1");
  EXPECT_EQ(asked.load(), 1) << "later reads return the stored value";
}

TEST(MLXLibraryTest, AnUnknownVersionStaysAbsentAndMxsOwnIsKept) {
  std::atomic<int> asked = 0;
  const CachedVersion unknown([&]() -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  });
  EXPECT_FALSE(unknown.value());
  EXPECT_FALSE(unknown.value());
  EXPECT_EQ(asked.load(), 1);
  ASSERT_TRUE(MLXLibrary::coreVersion());
  EXPECT_EQ(*MLXLibrary::coreVersion(), mx::version());
  EXPECT_FALSE(MLXLibrary::coreVersion()->empty());
}

}  // namespace
}  // namespace tamsel::engine
