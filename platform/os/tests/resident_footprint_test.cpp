#include "platform/os/resident_footprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tamsel::platform {
namespace {

TEST(ResidentFootprint, ReadsResidentLessSharedPages) {
  const std::string_view rollup =
      "55a8087df000-7ffff70f4000 ---p 00000000 00:00 0                          [rollup]\n"
      "Rss:                1600 kB\nPss:                 198 kB\nShared_Clean:       1448 kB\n"
      "Shared_Dirty:          8 kB\nPrivate_Clean:        40 kB\nPrivate_Dirty:       104 kB\n";
  EXPECT_EQ(residentFootprint(rollup), (1600u - 1448u - 8u) * 1024u);
  EXPECT_EQ(residentFootprint("Rss: 10 kB\nShared_Clean: 4 kB\n"), std::nullopt);  // a field missing
  EXPECT_EQ(residentFootprint("Rss: 10 MB\nShared_Clean: 4 kB\nShared_Dirty: 0 kB\n"), std::nullopt);
  EXPECT_EQ(residentFootprint("Rss_x: 1 kB\nRss: 2 kB\nShared_Clean: 1 kB\nShared_Dirty: 0 kB\n"), 1024u);
  EXPECT_EQ(residentFootprint("Rss: 99999999999999999999 kB\nShared_Clean: 0 kB\nShared_Dirty: 0 kB\n"), std::nullopt);
}

TEST(ResidentFootprint, GrowsWithTouchedPrivateMemory) {
  const uint64_t before = residentFootprint();
  ASSERT_GT(before, 0u);
  constexpr std::size_t size = 64u << 20;
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);
  const uint64_t after = residentFootprint();
  EXPECT_GE(after, before + size / 2) << "the kernel may not count every page at once, but most of 64 MiB";
  EXPECT_EQ(block[size - 1], 1);
}

}  // namespace
}  // namespace tamsel::platform
