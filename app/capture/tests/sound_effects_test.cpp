// The sound cues: the pack catalogue and its lookups on test packs, playing through the recording
// null output, and imports and resets of the user's files made by sox.
#include "app/capture/sound_effects.h"

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::capture {
namespace {

namespace fs = std::filesystem;
using platform::testing::runCommand;

// A cue of `seconds` at 48 kHz: its frame count tells which file played.
void makeCue(const fs::path& path, double seconds, const std::string& format = "-r 48000 -c 1 -b 16") {
  fs::create_directories(path.parent_path());
  runCommand("sox -n " + format + " " + path.string() + " synth " + std::to_string(seconds) + " sine 800 gain -12");
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::int64_t framesOf(const fs::path& path) {
  auto file = platform::AudioFile::open(path);
  return file ? file->frames() : -1;
}

class SoundEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto packs = folder.path() / "SoundPacks";
    const auto keyboards = packs / "Keyboards";
    makeCue(keyboards / "start.wav", 0.10);
    makeCue(keyboards / "commit.wav", 0.05);
    makeCue(keyboards / "submit.wav", 0.06);
    makeCue(keyboards / "cancel.wav", 0.07);
    makeCue(keyboards / "fail.wav", 0.08);
    writeText(keyboards / "pack.json",
              R"({"name": "Keyboards", "order": 0, "sounds": {"recordingStarted": "start.wav", "commit": "commit.wav",
                 "commitSubmit": "submit.wav", "cancel": "cancel.wav", "startFailure": "fail.wav", "unknown": "x.wav"}})");
    absolute = folder.path() / "elsewhere" / "soft-start.wav";
    makeCue(absolute, 0.12);
    makeCue(packs / "Soft" / "commit.wav", 0.03);
    writeText(packs / "Soft" / "pack.json", R"({"name": "Soft", "order": 5.7, "sounds": {"recordingStarted": ")" +
                                                absolute.string() + R"(", "commit": "commit.wav"}})");
    writeText(packs / "b-pack" / "pack.json", R"({"name": "Beta", "order": 100})");
    writeText(packs / "a-pack" / "pack.json", R"({"name": "Zulu", "order": "first", "sounds": []})");
    writeText(packs / "c-pack" / "pack.json", R"({"order": 100})");  // named after its folder
    writeText(packs / "array" / "pack.json", "[1, 2]");
    writeText(packs / "broken" / "pack.json", "{\"name\":");
    fs::create_directories(packs / "empty");
    writeText(packs / "stray.json", "{}");
    auto suite = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    ASSERT_TRUE(suite) << suite.error().description();
    defaults = *suite;
    effects = std::make_unique<SoundEffects>(SoundPack::loadAll(packs), folder.path() / "data" / "Sounds", *defaults, output,
                                             SoundEffects::Log{[this](std::string_view line) { errors.emplace_back(line); },
                                                               [this](std::string_view line) { infos.emplace_back(line); }});
  }
  // The frame count of the last cue played, 0 when none.
  std::int64_t lastPlayed() const {
    const auto played = output.played();
    return played.empty() ? 0 : static_cast<std::int64_t>(played.back().samples.size()) / played.back().format.channels;
  }
  fs::path packFile(const char* pack, const char* file) const { return folder.path() / "SoundPacks" / pack / file; }

  platform::testing::TempFolder folder{"sounds"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults;
  platform::NullAudioOutput output;
  fs::path absolute;
  std::vector<std::string> errors, infos;
  std::unique_ptr<SoundEffects> effects;
};

TEST_F(SoundEffectsTest, TheCatalogueSortsByOrderThenNameAndSkipsWhatIsNoPack) {
  std::vector<std::string> ids, names;
  for (const auto& pack : effects->bundled()) {
    ids.push_back(pack.id);
    names.push_back(pack.name);
  }
  // Ties by name in plain string order: capitals first.
  EXPECT_EQ(ids, (std::vector<std::string>{"Keyboards", "Soft", "b-pack", "a-pack", "c-pack"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Keyboards", "Soft", "Beta", "Zulu", "c-pack"}));
  const auto* soft = effects->bundled("Soft");
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(soft->order, 5);
  EXPECT_EQ(soft->sounds.at(SoundEvent::recordingStarted), absolute);
  EXPECT_EQ(effects->bundled("Keyboards")->sounds.size(), 5u);
  EXPECT_TRUE(effects->bundled("a-pack")->sounds.empty());
  EXPECT_EQ(effects->bundled("empty"), nullptr);
  EXPECT_TRUE(SoundPack::loadAll(folder.path() / "missing").empty());
}

TEST_F(SoundEffectsTest, ThePackChoiceAndTheCueOfEachMoment) {
  struct Choice {
    std::optional<const char*> stored;
    const char* selected;
  };
  for (const auto& c : {Choice{std::nullopt, "Keyboards"}, Choice{"Soft", "Soft"}, Choice{"custom", "custom"},
                        Choice{"Retired", "Keyboards"}}) {
    if (c.stored) {
      ASSERT_TRUE(defaults->set(*c.stored, SoundEffects::packKey));
    } else {
      defaults->removeObject(SoundEffects::packKey);
    }
    EXPECT_EQ(effects->selectedPackID(), c.selected) << c.stored.value_or("(none)");
  }
  makeCue(effects->customFolder() / "commit.wav", 0.02);
  struct Lookup {
    SoundEvent event;
    const char* pack;
    std::optional<fs::path> expected;
  };
  const Lookup lookups[] = {
      {SoundEvent::cancel, "Soft", std::nullopt},  // "Keyboards" does not fill a pack's gaps
      {SoundEvent::recordingStarted, "Soft", absolute},
      {SoundEvent::commit, "Soft", packFile("Soft", "commit.wav")},
      {SoundEvent::commit, "Retired", packFile("Keyboards", "commit.wav")},
      {SoundEvent::commit, "custom", effects->customFolder() / "commit.wav"},
      {SoundEvent::cancel, "custom", packFile("Keyboards", "cancel.wav")},  // but it fills the user's
  };
  for (const auto& l : lookups) EXPECT_EQ(effects->url(l.event, l.pack), l.expected) << rawValue(l.event) << " in " << l.pack;
}

TEST_F(SoundEffectsTest, PlayingAnswersTheStartCuesDurationAndIsSilentWithoutACue) {
  EXPECT_DOUBLE_EQ(effects->playRecordingStarted(), 0.10);
  EXPECT_EQ(lastPlayed(), 4800);
  EXPECT_EQ(output.played().back().name, "Sound cue");
  effects->playCommitSubmit();
  EXPECT_EQ(lastPlayed(), 2880);
  effects->playStartFailure();
  EXPECT_EQ(lastPlayed(), 3840);
  EXPECT_DOUBLE_EQ(effects->preview(SoundEvent::recordingStarted, "Soft"), 0.12);

  ASSERT_TRUE(defaults->set("Soft", SoundEffects::packKey));
  const auto before = output.played().size();
  effects->playCancel();  // Soft has no cancel cue
  EXPECT_EQ(output.played().size(), before);
  EXPECT_EQ(effects->preview(SoundEvent::recordingStarted, "b-pack"), 0.0);

  // A file the decoder refuses stays silent, answers 0 and is logged on every attempt.
  writeText(packFile("Keyboards", "start.wav"), "RIFF but not really");
  auto fresh = SoundEffects(SoundPack::loadAll(folder.path() / "SoundPacks"), effects->customFolder(), *defaults, output,
                            {[this](std::string_view line) { errors.emplace_back(line); }, {}});
  ASSERT_TRUE(defaults->set("Keyboards", SoundEffects::packKey));
  EXPECT_EQ(fresh.playRecordingStarted(), 0.0);
  EXPECT_EQ(fresh.playRecordingStarted(), 0.0);
  EXPECT_EQ(errors, std::vector<std::string>(2, "AudioServicesCreateSystemSoundID failed (-1) for " +
                                                    packFile("Keyboards", "start.wav").string()));
}

TEST_F(SoundEffectsTest, ImportsAreLimitedTo5SecondsAndDescribeWhatIsWrong) {
  struct Case {
    const char* what;
    std::string make;  // sox arguments after "-n", or "text"
    std::optional<SoundEffects::ImportError::Kind> error;
    std::string description;
  };
  const Case cases[] = {
      {"exactly 5.0 s", "-r 16000 -c 1 -b 16 {} synth 5.0 sine 440", std::nullopt, ""},
      {"5.4 s", "-r 16000 -c 1 -b 16 {} synth 5.4 sine 440", SoundEffects::ImportError::Kind::tooLong,
       "That sound is 5 seconds long. Pick one under 5 seconds."},
      {"7.6 s", "-r 16000 -c 1 -b 16 {} synth 7.6 sine 440", SoundEffects::ImportError::Kind::tooLong,
       "That sound is 8 seconds long. Pick one under 5 seconds."},
      {"an empty WAV", "-r 16000 -c 1 -b 16 {} trim 0 0", SoundEffects::ImportError::Kind::unreadable,
       "Tamsel can't read that file as audio."},
      {"a text file", "text", SoundEffects::ImportError::Kind::unreadable, "Tamsel can't read that file as audio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = folder.path() / "in" / "source.wav";
    fs::create_directories(source.parent_path());
    if (c.make == "text") {
      writeText(source, "not audio at all\n");
    } else {
      auto command = c.make;
      command.replace(command.find("{}"), 2, source.string());
      runCommand("sox -n " + command);
    }
    effects->resetCustom(SoundEvent::cancel);
    const auto imported = effects->importCustom(source, SoundEvent::cancel);
    if (!c.error) {
      ASSERT_TRUE(imported) << imported.error().description();
      EXPECT_EQ(framesOf(effects->customFolder() / "cancel.wav"), 80000);
      continue;
    }
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, *c.error);
    EXPECT_EQ(imported.error().description(), c.description);
    EXPECT_FALSE(effects->customURL(SoundEvent::cancel));
  }
}

TEST_F(SoundEffectsTest, AnImportIsA16BitCopyAndTheNextCueUsesItAndAfterAResetTheFallback) {
  ASSERT_TRUE(defaults->set("custom", SoundEffects::packKey));
  effects->playCommit();
  EXPECT_EQ(lastPlayed(), 2400);  // the Keyboards cue, now cached

  const auto source = folder.path() / "mine.wav";
  makeCue(source, 0.25, "-r 44100 -c 2 -b 32 -e float");
  ASSERT_TRUE(effects->importCustom(source, SoundEvent::commit));
  const auto imported = effects->customFolder() / "commit.wav";
  const auto f = imported.string();
  auto stats = platform::testing::runProgram(
      {"/bin/sh", "-c", "soxi -r " + f + "; soxi -c " + f + "; soxi -b " + f + "; soxi -e " + f});
  EXPECT_EQ(stats.output, "44100\n2\n16\nSigned Integer PCM\n");
  auto original = platform::AudioFile::readAll(source);
  auto copy = platform::AudioFile::readAll(imported);
  ASSERT_TRUE(original && copy);
  ASSERT_EQ(copy->samples.size(), original->samples.size());
  for (std::size_t i = 0; i < copy->samples.size(); ++i)
    ASSERT_NEAR(copy->samples[i], original->samples[i], 0.5 / 32768 + 1e-7) << i;  // half a 16-bit step
  EXPECT_EQ(infos, std::vector<std::string>{"Custom sound for commit from mine.wav"});

  effects->playCommit();
  EXPECT_EQ(lastPlayed(), 11025);
  effects->resetCustom(SoundEvent::commit);
  EXPECT_FALSE(fs::exists(imported));
  effects->playCommit();
  EXPECT_EQ(lastPlayed(), 2400);
  effects->resetCustom(SoundEvent::commit);  // nothing to remove: no failure
}

TEST_F(SoundEffectsTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const auto source = folder.path() / "mine.wav";
  makeCue(source, 0.25);
  // A folder where the moment's file belongs: the finished file cannot take its name.
  writeText(effects->customFolder() / "commit.wav" / "keep", "x");
  const auto imported = effects->importCustom(source, SoundEvent::commit);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().kind, SoundEffects::ImportError::Kind::fileSystem);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(effects->customFolder())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"commit.wav"});
  EXPECT_TRUE(fs::exists(effects->customFolder() / "commit.wav" / "keep"));
}

TEST(SoundPackKeyboards, TheBuildMakesTheDefaultPackWithItsFiveCues) {
  const auto pack = SoundPack::load(fs::path(platform::testing::buildPath(TAMSEL_SOUND_PACKS)) / "Keyboards");
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->id, "Keyboards");
  ASSERT_EQ(pack->sounds.size(), allSoundEvents.size());
  for (const auto event : allSoundEvents) {
    auto file = platform::AudioFile::open(pack->sounds.at(event));
    ASSERT_TRUE(file) << rawValue(event);
    EXPECT_GT(file->duration(), 0.02) << rawValue(event);
    EXPECT_LT(file->duration(), 0.3) << rawValue(event);  // under the coordinator's 0.3 s ducking delay
  }
  EXPECT_EQ(title(SoundEvent::commitSubmit), "Insert and send");
  EXPECT_EQ(soundEventNamed("startFailure"), SoundEvent::startFailure);
  EXPECT_FALSE(soundEventNamed("Start"));
}

}  // namespace
}  // namespace tamsel::app::capture
