#include "engine/adapter/engine_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/adapter/engine_state.h"
#include "engine/adapter/qwen_engine.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::adapter {
namespace {

using platform::DefaultsValue;
namespace Keys = QwenEngineSettings::Keys;

class EngineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    ASSERT_TRUE(opened) << opened.error().description();
    suite = *opened;
    QwenEngineSettings::setLog([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    QwenEngineSettings::setLog(nullptr);
    QwenEngineState::clear();
  }
  void store(std::string_view key, DefaultsValue value) { ASSERT_TRUE(suite->set(std::move(value), key)); }

  platform::testing::TempFolder folder{"engine-settings"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(EngineSettingsTest, ModelSourcePrefersAFolderThenACheckpointThenARegistryPack) {
  EXPECT_EQ(QwenEngineSettings::modelSource(nullptr), (ModelSource{ModelSource::Registry{}}));
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::Registry{}}));
  store(Keys::packID, "tiny");
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::Registry{"tiny"}}));
  store(Keys::encoderQuant, "4");
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::Checkpoint{}}));
  suite->removeObject(Keys::encoderQuant);
  store(Keys::decoderWeights, "/w.safetensors");
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::Checkpoint{}}));
  store(Keys::pack, "/packs/mine");
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::LocalPack{"/packs/mine"}}));
  // A number under a text key selects nothing.
  suite->removeObject(Keys::pack);
  suite->removeObject(Keys::decoderWeights);
  store(Keys::packID, 3);
  EXPECT_EQ(QwenEngineSettings::modelSource(suite.get()), (ModelSource{ModelSource::Registry{}}));
}

TEST_F(EngineSettingsTest, CheckpointReadsTheWeightsQuantizationAndEncoderFormat) {
  auto plain = QwenEngineSettings::checkpoint(suite.get());
  EXPECT_EQ(plain.weights, std::nullopt);
  EXPECT_EQ(plain.decoderQuant, DecoderQuantization::shipping);
  EXPECT_EQ(plain.encoder, std::nullopt);
  store(Keys::decoderWeights, (folder.path() / "missing.safetensors").string());
  store(Keys::encoderQuant, "4g128");
  auto set = QwenEngineSettings::checkpoint(suite.get());
  EXPECT_EQ(set.weights, folder.path() / "missing.safetensors");
  EXPECT_EQ(set.decoderQuant, std::nullopt);  // an unreadable header
  EXPECT_EQ(set.encoder, DecoderQuantization::Format::parse("4g128"));
  store(Keys::encoderQuant, "nonsense");
  EXPECT_EQ(QwenEngineSettings::checkpoint(suite.get()).encoder, std::nullopt);
}

TEST_F(EngineSettingsTest, EncoderPolicyTakesAFittingTextElseTheRingSettingThenFillsThePulse) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, DefaultsValue>> stored;
    std::string policy;
  };
  const std::vector<Case> cases = {
      {"nothing stored: ring on, pulse 32", {}, "ring:4:1:lazy:b2+1:p32"},
      {"a text that parses and fits", {{Keys::encoderPolicy, "recompute:6:1:lazy:p16"}}, "recompute:6:1:lazy:p16"},
      {"a text that does not parse", {{Keys::encoderPolicy, "ring:four"}}, "ring:4:1:lazy:b2+1:p32"},
      {"a text that does not fit", {{Keys::encoderPolicy, "recompute:12:0:delayed"}, {Keys::encoderRing, false}}, "recompute:4:0:delayed"},
      {"ring off with a span", {{Keys::encoderRing, false}, {Keys::encoderSpanChunks, 6}}, "recompute:6:0:delayed"},
      {"ring off, span out of range", {{Keys::encoderRing, false}, {Keys::encoderSpanChunks, 9}}, "recompute:4:0:delayed"},
      {"a fitting text without pulse", {{Keys::encoderPolicy, "recompute:2:1:replace"}, {Keys::pulseFrames, "24"}}, "recompute:2:1:replace:p24"},
      {"a delayed handoff keeps its cadence", {{Keys::encoderPolicy, "recompute:2:1:delayed"}, {Keys::pulseFrames, "24"}}, "recompute:2:1:delayed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto key : {Keys::encoderPolicy, Keys::encoderRing, Keys::encoderSpanChunks, Keys::pulseFrames}) suite->removeObject(key);
    for (const auto& [key, value] : c.stored) store(key, value);
    EXPECT_EQ(QwenEngineSettings::encoderPolicy(suite.get()).description(), c.policy);
  }
  EXPECT_EQ(QwenEngineSettings::encoderPolicy(nullptr).description(), "ring:4:1:lazy:b2+1:p32");
}

TEST_F(EngineSettingsTest, PulseFramesFillOnlyAMissingPulse) {
  struct Case {
    const char* stored;
    std::optional<int64_t> pulse;
  };
  for (const Case& c : {Case{"", 32}, Case{"x", 32}, Case{"0", std::nullopt}, Case{"100", std::nullopt}, Case{"32", 32},
                        Case{"99", 99}, Case{"-4", std::nullopt}, Case{"12ms", 32}}) {
    store(Keys::pulseFrames, c.stored);
    EXPECT_EQ(QwenEngineSettings::encoderPolicy(suite.get()).pulseFrames, c.pulse) << '"' << c.stored << '"';
  }
  suite->removeObject(Keys::pulseFrames);
  EXPECT_EQ(QwenEngineSettings::encoderPolicy(suite.get()).pulseFrames, 32);
  // A policy that carries its own pulse keeps it.
  store(Keys::encoderPolicy, "ring:4:1:lazy:b2+1:p48");
  store(Keys::pulseFrames, "16");
  EXPECT_EQ(QwenEngineSettings::encoderPolicy(suite.get()).pulseFrames, 48);
}

TEST_F(EngineSettingsTest, DecodePolicyTakesAParsedTextElseTheSwitches) {
  RewindDecodePolicy fallback = RewindDecodePolicy::rewindDefault();
  fallback.repetition = RewindDecodePolicy::Repetition::relaxed;
  EXPECT_EQ(QwenEngineSettings::decodePolicy(nullptr), fallback);
  EXPECT_EQ(QwenEngineSettings::decodePolicy(suite.get()), fallback);
  store(Keys::preserveStamps, false);
  store(Keys::stallRedecode, true);
  store(Keys::repetition, "strict");
  RewindDecodePolicy switched = RewindDecodePolicy::rewindDefault();
  switched.preserveStamps = false;
  switched.stallRedecodeAfter = QwenEngineSettings::stalledPulses;
  switched.repetition = RewindDecodePolicy::Repetition::strict;
  EXPECT_EQ(QwenEngineSettings::decodePolicy(suite.get()), switched);
  store(Keys::repetition, "sometimes");
  EXPECT_EQ(QwenEngineSettings::decodePolicy(suite.get()).repetition, RewindDecodePolicy::Repetition::relaxed);
  const RewindDecodePolicy text = RewindDecodePolicy::baseline();
  store(Keys::decodePolicy, text.description());
  EXPECT_EQ(QwenEngineSettings::decodePolicy(suite.get()), text);
  store(Keys::decodePolicy, "not a policy");
  switched.repetition = RewindDecodePolicy::Repetition::relaxed;  // "sometimes" is no mode
  EXPECT_EQ(QwenEngineSettings::decodePolicy(suite.get()), switched);
}

TEST_F(EngineSettingsTest, NumericSettingsInCanaryAndOtherBuilds) {
  struct Case {
    const char* name;
    std::optional<DefaultsValue> cacheLimit, draftHead, pauseRows, liveSpeed, catchUp;
    int64_t cacheLimitMB;
    bool draftHeadEnabled;
    bool pauseRowsCanary, pauseRowsOther;
    float liveSpeedCanary;
    bool catchUpEnabled;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, {}, {}, {}, {}, 512, true, true, false, 1.0f, false},
      {"numbers stored", 1024, false, false, 1.5, 1, 1024, false, false, false, 1.5f, true},
      {"booleans stored", {}, true, true, 2.0, true, 512, true, true, true, 2.0f, true},
      {"texts are no numbers", "2048", "0", "1", "2.0", "1", 512, true, true, false, 1.0f, false},
      {"another speed", {}, {}, {}, 1.75, false, 512, true, true, false, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [key, value] : {std::pair{Keys::cacheLimitMB, c.cacheLimit}, std::pair{Keys::draftHead, c.draftHead},
                              std::pair{Keys::pauseRows, c.pauseRows}, std::pair{Keys::liveSpeed, c.liveSpeed},
                              std::pair{Keys::catchUp, c.catchUp}}) {
      if (value) store(key, *value);
      else suite->removeObject(key);
    }
    EXPECT_EQ(QwenEngineSettings::cacheLimitMB(suite.get()), c.cacheLimitMB);
    EXPECT_EQ(QwenEngineSettings::draftHeadEnabled(suite.get()), c.draftHeadEnabled);
    EXPECT_EQ(QwenEngineSettings::pauseRowsEnabled(suite.get(), true), c.pauseRowsCanary);
    EXPECT_EQ(QwenEngineSettings::pauseRowsEnabled(suite.get(), false), c.pauseRowsOther);
    EXPECT_EQ(QwenEngineSettings::liveSpeed(suite.get(), true), c.liveSpeedCanary);
    EXPECT_EQ(QwenEngineSettings::liveSpeed(suite.get(), false), 1.0f);
    EXPECT_EQ(QwenEngineSettings::catchUpEnabled(suite.get()), c.catchUpEnabled);
  }
  EXPECT_EQ(QwenEngineSettings::cacheLimitMB(nullptr), 512);
  EXPECT_TRUE(QwenEngineSettings::draftHeadEnabled(nullptr));
  EXPECT_TRUE(QwenEngineSettings::pauseRowsEnabled(nullptr, true));
  EXPECT_FALSE(QwenEngineSettings::pauseRowsEnabled(nullptr, false));
  EXPECT_EQ(QwenEngineSettings::liveSpeed(nullptr, true), 1.0f);
  EXPECT_FALSE(QwenEngineSettings::catchUpEnabled(nullptr));
}

TEST_F(EngineSettingsTest, FoldersSitInTheSupportFolderAndTheGeneratorPathCanBeSet) {
  setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);  // the folders are computed once, here
  const auto support = QwenEngineSettings::packsRoot().parent_path();
  EXPECT_EQ(support.filename(), "Tamsel");
  EXPECT_EQ(QwenEngineSettings::packsRoot(), support / "packs");
  EXPECT_EQ(QwenEngineSettings::defaultDraftHead(), support / "draft-head.safetensors");
  EXPECT_EQ(QwenEngineSettings::dictationAdaptersRoot(), support / "dictation-adapters");
  EXPECT_EQ(QwenEngineSettings::correctionStoreBaseURL(), support / "hotwords");
  EXPECT_FALSE(std::filesystem::exists(QwenEngineSettings::dictationAdaptersRoot()));
  EXPECT_EQ(QwenEngine::translationAdaptersRoot(), support / "translation-adapters");
  EXPECT_EQ(QwenEngine::translationAdaptersRoot(), QwenEngineSettings::translationAdaptersRoot());
  EXPECT_EQ(QwenEngineSettings::leftContextGeneratorPath(suite.get(), "/packs"),
            "/packs/mlx-context-rows-linearn-r2-001/context-rows.safetensors");
  store(Keys::leftContextGenerator, "");
  EXPECT_EQ(QwenEngineSettings::leftContextGeneratorPath(suite.get(), "/packs"),
            "/packs/mlx-context-rows-linearn-r2-001/context-rows.safetensors");
  store(Keys::leftContextGenerator, "/mine.safetensors");
  EXPECT_EQ(QwenEngineSettings::leftContextGeneratorPath(suite.get(), "/packs"), "/mine.safetensors");
}

TEST_F(EngineSettingsTest, WithoutADataFolderTheSupportFolderIsPrivateNeverAGuessableTemporaryName) {
  // No usable data folder (its "tamsel" folder open to others is refused), then no runtime folder either.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const auto shared = folder.path() / "shared-data";
  std::filesystem::create_directories(shared / "tamsel");
  std::filesystem::permissions(shared / "tamsel", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
  setenv("XDG_DATA_HOME", shared.c_str(), 1);
  const auto runtime = folder.path() / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto inRuntime = QwenEngineSettings::supportFolder();
  unsetenv("XDG_RUNTIME_DIR");
  const auto inTemporary = QwenEngineSettings::supportFolder();
  for (const auto& [name, value] : saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());

  EXPECT_EQ(inRuntime, runtime / "tamsel" / "Tamsel");
  const auto temporary = std::filesystem::temp_directory_path();
  EXPECT_NE(inTemporary, temporary / "Tamsel");
  ASSERT_EQ(inTemporary.parent_path().parent_path(), temporary);
  for (const auto& made : {inRuntime.parent_path(), inTemporary.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    EXPECT_EQ(info.st_uid, ::geteuid()) << made;
  }
  std::filesystem::remove_all(inTemporary.parent_path());
}

TEST_F(EngineSettingsTest, ModChoicesAreKeptPerLoadedPackAndLogged) {
  EXPECT_EQ(QwenEngineSettings::setLeftContext(true, suite.get()), std::unexpected(std::string("no pack is loaded")));
  EXPECT_EQ(QwenEngineSettings::chooseAdapter("/a/adapter.safetensors", std::nullopt, suite.get()),
            std::unexpected(std::string("no pack is loaded")));
  EXPECT_EQ(QwenEngineSettings::modSelection(suite.get()), std::nullopt);

  const auto tiny = PackIdentity::make("tiny", "ab12");
  QwenEngineState::packIdentityState().set(tiny);
  ASSERT_TRUE(QwenEngineSettings::chooseAdapter(std::filesystem::path("/mods/calm/adapter.safetensors"), tiny, suite.get()));
  ASSERT_TRUE(QwenEngineSettings::setLeftContext(true, suite.get()));
  EXPECT_EQ(QwenEngineSettings::modSelection(suite.get()), (ModSelection{"/mods/calm/adapter.safetensors", true}));
  EXPECT_EQ(QwenEngineSettings::dictationAdapterPath(suite.get(), folder.path()), "/mods/calm/adapter.safetensors");
  ASSERT_TRUE(QwenEngineSettings::chooseAdapter(std::nullopt, tiny, suite.get()));
  EXPECT_EQ(QwenEngineSettings::dictationAdapterPath(suite.get(), folder.path()), std::nullopt);  // the mod is off
  EXPECT_TRUE(QwenEngineSettings::contextWanted(suite.get()));
  QwenEngineState::leftContextSupportState().set("no generator");
  EXPECT_FALSE(QwenEngineSettings::contextWanted(suite.get()));
  EXPECT_EQ(lines, (std::vector<std::string>{"MODS: tiny@ab12: calm chosen", "MODS: tiny@ab12: Left context on",
                                             "MODS: tiny@ab12: None chosen"}));

  // Another pack with no selection falls back to the mods folder's "active" link.
  QwenEngineState::packIdentityState().set(PackIdentity::make("other", "cd34"));
  EXPECT_EQ(QwenEngineSettings::dictationAdapterPath(suite.get(), folder.path()), std::nullopt);
  std::filesystem::create_directories(folder.path() / "older-mod");
  std::filesystem::create_directory_symlink(folder.path() / "older-mod", folder.path() / "active");
  EXPECT_EQ(QwenEngineSettings::dictationAdapterPath(suite.get(), folder.path()),
            std::filesystem::canonical(folder.path() / "older-mod"));
}

TEST_F(EngineSettingsTest, TheOldSingleAdapterSettingMovesIntoThePerPackMapOnce) {
  store(Keys::legacyAdapter, (folder.path() / "gone").string());
  store(Keys::legacyLeftContext, true);
  QwenEngineState::packIdentityState().set(PackIdentity::make("mlx-q8-enc8", "ef56"));
  EXPECT_EQ(QwenEngineSettings::modSelection(suite.get()), (ModSelection{std::nullopt, true}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "MODS: moved the old choice per pack: " + (folder.path() / "gone").string() + ": no readable base, not kept",
                       "MODS: moved the old choice per pack: Left context → mlx-q8-enc8"}));
  EXPECT_FALSE(suite->objectForKey(Keys::legacyAdapter));
  EXPECT_FALSE(suite->objectForKey(Keys::legacyLeftContext));
}

TEST_F(EngineSettingsTest, StoredPackPathsFollowTheMovedPacksFolder) {
  store(Keys::pack, "/s/mlx/packs/tiny-1");
  store(Keys::leftContextGenerator, "/s/mlx/packs/rows/context-rows.safetensors");
  const auto tiny = PackIdentity::make("tiny", "ab12");
  const auto other = PackIdentity::make("other", "cd34");
  ASSERT_TRUE(QwenEngineSettings::chooseAdapter(std::filesystem::path("/s/mlx/packs/calm"), tiny, suite.get()));
  ASSERT_TRUE(QwenEngineSettings::chooseAdapter(std::filesystem::path("/mods/warm"), other, suite.get()));
  store(Keys::legacyAdapter, "/s/mlx/packs/calm/adapter.safetensors");  // as a still older start left it
  lines.clear();

  QwenEngineSettings::movePackPaths(suite.get(), "/s/mlx/packs", "/s/packs");
  EXPECT_EQ(suite->stringForKey(Keys::pack), "/s/packs/tiny-1");
  EXPECT_EQ(suite->stringForKey(Keys::leftContextGenerator), "/s/packs/rows/context-rows.safetensors");
  EXPECT_EQ(suite->stringForKey(Keys::legacyAdapter), "/s/packs/calm/adapter.safetensors");
  EXPECT_EQ(ModSelections::selection(tiny, suite.get(), Keys::modsByPack), (ModSelection{"/s/packs/calm", false}));
  EXPECT_EQ(ModSelections::selection(other, suite.get(), Keys::modsByPack), (ModSelection{"/mods/warm", false}));
  EXPECT_EQ(lines, (std::vector<std::string>{"PACKS: tamsel.asr.pack now names /s/packs/tiny-1",
                                             "PACKS: tamsel.asr.leftContextGenerator now names "
                                             "/s/packs/rows/context-rows.safetensors",
                                             "PACKS: tamsel.asr.dictationAdapter now names /s/packs/calm/adapter.safetensors",
                                             "PACKS: the chosen mods now name /s/packs"}));

  // A second start finds nothing left to say.
  lines.clear();
  QwenEngineSettings::movePackPaths(suite.get(), "/s/mlx/packs", "/s/packs");
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(EngineSettingsTest, StateCellsNameTheLoadedPack) {
  EXPECT_EQ(QwenEngineState::loadedPackName(), std::nullopt);
  QwenEngineState::loadedPackState().set(std::filesystem::path("/packs/tiny-1"));
  EXPECT_EQ(QwenEngineState::loadedPackName(), "tiny-1");
  EXPECT_EQ(QwenEngineState::loadedPackDetails(), std::nullopt);
  MLXPackStore::Pack pack;
  pack.id = "tiny";
  pack.name = "Tiny";
  QwenEngineState::registryPackState().set(pack);
  EXPECT_EQ(QwenEngineState::loadedPackName(), "Tiny");
  pack.displayName = "Tiny pack";
  pack.displayDetails = "two layers";
  QwenEngineState::registryPackState().set(pack);
  EXPECT_EQ(QwenEngineState::loadedPackName(), "Tiny pack");
  EXPECT_EQ(QwenEngineState::loadedPackDetails(), "two layers");
  QwenEngineState::clear();
  EXPECT_EQ(QwenEngineState::loadedPackName(), std::nullopt);
}

}  // namespace
}  // namespace tamsel::engine::adapter
