// The sheets' take files: 0600 in the private runtime folder, a planted link at the name removed
// and not followed, and the runtime folder missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/vocabulary/voice/private_take_file.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

struct RuntimeFolder {
  RuntimeFolder() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  platform::testing::TempFolder folder{"take-runtime"};
  std::optional<std::string> saved;
};

TEST(PrivateTakeFileTest, TakesAreWrittenOwnerOnlyInTheRuntimeFolder) {
  RuntimeFolder runtime;
  const std::vector<float> take(1600, 0.25f);
  for (const auto& name : {newTakeFileName(), std::string(voiceSampleTakeName)}) {
    const auto written = writePrivateTake(take, name);
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(*written, runtime.folder.path() / "tamsel" / name);
    struct stat info {};
    ASSERT_EQ(::lstat(written->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    ASSERT_EQ(::lstat(written->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto read = platform::AudioFile::readAll(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format.sampleRate, 16000);
    EXPECT_EQ(read->samples.size(), take.size());
  }
  EXPECT_NE(newTakeFileName(), newTakeFileName());
  EXPECT_TRUE(newTakeFileName().starts_with("tamsel-new-take-"));
}

TEST(PrivateTakeFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  platform::testing::TempFolder folder("take-link");
  const auto victim = folder.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, folder.path() / voiceSampleTakeName);
  const auto written = writePrivateTake(std::vector<float>(160, 0.1f), voiceSampleTakeName, folder.path());
  ASSERT_TRUE(written) << written.error().description();
  EXPECT_FALSE(fs::is_symlink(*written));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST(PrivateTakeFileTest, ClearErrors) {
  platform::testing::TempFolder folder("take-errors");
  EXPECT_FALSE(writePrivateTake({}, "../escape.wav", folder.path()));
  EXPECT_FALSE(writePrivateTake({}, "take.wav", folder.path() / "missing"));
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto none = writePrivateTake({}, voiceSampleTakeName);
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().description(), "take file: no XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
