#include "app/settings/views/rows/mod_watch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/runtime/tests/runtime_test_support.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ModWatchTest, EntriesAddedMovedAndRemovedSignalAndEndingTheStreamClosesEveryDescriptor) {
  testing::DrivenMain driven;
  platform::testing::TempFolder folder{"mod-watch"};
  const fs::path mods = folder.path() / "dictation-adapters", older = mods / "older", elsewhere = folder.path() / "elsewhere";
  fs::create_directories(older);
  fs::create_directories(elsewhere);
  const size_t before = openDescriptors();
  {
    auto stream = ModWatch::changes({mods, folder.path() / "missing", older}, driven.main.executor());
    int signals = 0;
    auto reading = platform::async::spawn(driven.main.executor(), [&]() -> platform::async::Async<void> {
      while (co_await stream.next()) ++signals;
    });
    auto expect = [&](int count, const char* what) {
      EXPECT_TRUE(driven.main.runUntil([&] { return signals >= count; })) << what;
      EXPECT_EQ(signals, count) << what;
    };
    fs::create_directory(mods / "mod-a");
    expect(1, "mkdir");
    fs::rename(mods / "mod-a", mods / "mod-b");
    expect(2, "rename inside");
    fs::rename(mods / "mod-b", elsewhere / "mod-b");
    expect(3, "moved out");
    fs::create_directory(mods / "mod-b");
    expect(4, "mkdir");
    fs::create_directory(mods / "mod-b" / "inner");  // inside a sub-folder: not a change of the folder
    fs::remove(mods / "mod-b" / "inner");
    fs::remove(mods / "mod-b");
    expect(5, "rm, nothing for the sub-folder's own entries");
    fs::remove(older);  // the mods folder sees its entry go, the "older" watch its own deletion: one each
    expect(7, "the watched folder deleted");
    fs::create_directory(mods / "mod-c");
    expect(8, "the first folder is still watched");
    reading.cancel();
    driven.settle();
  }
  EXPECT_EQ(openDescriptors(), before) << "the stream's descriptors are closed with it";
}

}  // namespace
}  // namespace tamsel::app::settings_rows
