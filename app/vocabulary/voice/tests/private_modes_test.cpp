// What a first start, a vocabulary edit, a recorded take and a voice sample leave on disk is this
// user's alone: every file and folder they make under the data and runtime folders has no group or
// other bits, under the most permissive umask and below folders open to all, and a file an older
// build left readable to others is narrowed when it is opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "app/vocabulary/voice/private_take_file.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "app/vocabulary/voice/voice_sample.h"
#include "engine/vocabulary/personal_vocabulary.h"
#include "engine/vocabulary/vocabulary_device.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Every entry below `top` whose mode gives anything to group or others.
std::vector<std::string> openToOthers(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (const unsigned mode = modeOf(entry.path()); (mode & 077) != 0) {
      char octal[16];
      std::snprintf(octal, sizeof octal, "%03o", mode);
      found.push_back(entry.path().string() + " " + octal);
    }
  }
  return found;
}

TEST(PrivateModesTest, WordsAndVoiceAreWrittenAndKeptPrivate) {
  const mode_t oldMask = ::umask(0);
  platform::testing::TempFolder folder("private-modes");
  // The folders above are open to all, as a shared home might be.
  const fs::path data = folder.path() / "data", runtime = folder.path() / "runtime";
  ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(runtime.c_str(), 0777), 0);
  const fs::path library = data / "Tamsel" / "vocabulary";

  // First start: the device's vocabulary id.
  const std::string id = engine::vocabulary::VocabularyDevice::id(library / engine::vocabulary::VocabularyDevice::fileName);
  EXPECT_EQ(id.size(), 12u);
  // A vocabulary edit.
  ASSERT_TRUE(engine::vocabulary::PersonalVocabulary{}.save(library / "vocabulary.json"));
  // A recorded take and its record.
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f * std::sin(0.03f * static_cast<float>(i));
  VocabularyVoice store({.root = data / "Tamsel" / "vocabulary-voice"});
  const auto now = *engine::vocabulary::parseDate("2025-03-14T09:00:00Z");
  WordTake take;
  take.id = WordTake::idAt(now);
  take.file = WordTake::fileName(take.id);
  take.end = 24000;
  take.made = now;
  ASSERT_TRUE(platform::makePrivateFolder(store.dir("calendar")));  // as the word's sheet makes it
  ASSERT_TRUE(VocabularyVoice::writeWAV(samples, store.dir("calendar") / take.file));
  ASSERT_TRUE(store.keep("calendar", take));
  // A take played back through the runtime folder, which the first use makes.
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> savedRuntime = oldRuntime ? std::optional<std::string>(oldRuntime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto played = writePrivateTake(samples, "take.wav");
  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
  ASSERT_TRUE(played) << played.error().description();
  // The voice sample.
  ASSERT_TRUE(store.recordVoiceSample(samples, {.version = 3, .sentences = {"One two."}}, now));

  EXPECT_EQ(openToOthers(data), std::vector<std::string>{});
  EXPECT_EQ(openToOthers(runtime), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(store.dir("calendar") / "word.json"));
  EXPECT_TRUE(fs::exists(store.root() / "voice-sample.wav"));

  // Left readable to others by an older build: narrowed as it is read.
  ASSERT_EQ(::chmod((library / "vocabulary.json").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((library / engine::vocabulary::VocabularyDevice::fileName).c_str(), 0664), 0);
  ASSERT_EQ(::chmod((store.root() / "voice-sample.json").c_str(), 0644), 0);
  ASSERT_TRUE(engine::vocabulary::PersonalVocabulary::load(library / "vocabulary.json"));
  EXPECT_EQ(engine::vocabulary::VocabularyDevice::id(library / engine::vocabulary::VocabularyDevice::fileName), id);
  EXPECT_TRUE(readVoiceSample(store.root()));
  EXPECT_EQ(openToOthers(data), std::vector<std::string>{});
  ::umask(oldMask);
}

}  // namespace
}  // namespace tamsel::app::vocabulary
