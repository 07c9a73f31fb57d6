// Wrong code that the compiler has made with the project's flags, so that a change of flags or compiler
// that brings it back fails here rather than somewhere in the engine.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Row {
  std::vector<int> sizes;
  bool first, second;
  std::vector<uint64_t> counts;
};

// g++ 12's straight-line (SLP) vectoriser, with AVX-512 on, stores {5, 5, 5, 0} as a broadcast of 5 and
// drops the last element; the build turns that vectoriser off.
TEST(Toolchain, InitializerListsKeepEveryElement) {
  const std::vector<Row> rows{
      {{17}, false, false, {0}},
      {{17}, true, false, {0}},
      {{9, 8}, true, false, {0, 5}},
      {{8, 9}, true, false, {5, 0}},
      {{4, 1, 1, 11}, true, true, {5, 5, 5, 0}},
      {{5, 12}, false, true, {0, 0}},
  };
  std::vector<uint64_t> all;
  for (const Row& row : rows) all.insert(all.end(), row.counts.begin(), row.counts.end());
  EXPECT_EQ(all, (std::vector<uint64_t>{0, 0, 0, 5, 5, 0, 5, 5, 5, 0, 0, 0}));
}

}  // namespace
