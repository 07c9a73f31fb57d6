#include "app/settings/views/pages/engine_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_pages {
namespace {

namespace Keys = engine::adapter::QwenEngineSettings::Keys;
using platform::DefaultsArray;
using platform::DefaultsValue;

class EngineConfigurationTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Two tiny packs: A 4-bit throughout with a draft head and provenance, B floating.
    engine::packs::testing::TinyPack a{.decoderQuant = "4", .draft = true};
    a.metadata["decoder_weights"] = "/src/weights/decoder-v3.safetensors";
    a.metadata["draft_head"] = "";
    engine::packs::testing::writeTinyPack(packs->path() / "pack-a", a);
    engine::packs::testing::writeTinyPack(packs->path() / "pack-b", {.decoderQuant = "attn=4g128,mlp=8,embed=8"});
    std::filesystem::create_directories(packs->path() / "empty");
  }
  void SetUp() override {
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    ASSERT_TRUE(opened) << opened.error().description();
    suite = *opened;
  }
  void TearDown() override {
    engine::adapter::QwenEngineState::clear();
    engine::InferenceService::setCacheLimit(512 << 20);
  }
  void store(std::string_view key, DefaultsValue value) { ASSERT_TRUE(suite->set(std::move(value), key)); }
  static std::filesystem::path pack(const std::string& name) { return packs->path() / name; }

  static inline std::unique_ptr<platform::testing::TempFolder> packs =
      std::make_unique<platform::testing::TempFolder>("engine-configuration-packs");
  platform::testing::TempFolder folder{"engine-configuration"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite;
};

const std::string defaultEncoder = engine::adapter::QwenEngineSettings::encoderPolicy(nullptr).description();

TEST_F(EngineConfigurationTest, SourcesModelsAndPrecisionsByWhatTheSuiteNames) {
  struct Case {
    std::string name;
    std::function<void(EngineConfigurationTest&)> setUp;
    std::optional<std::filesystem::path> pack;
    std::string model, source, precision;
    std::optional<std::string> provenance;
  };
  const std::string notInstalled = "Read from the pack once it is installed";
  const std::vector<Case> cases = {
      {"registry default", [](auto&) {}, {}, "Registry default", "The registry's Linux default, not loaded yet",
       notInstalled, {}},
      {"registry pack", [](auto& t) { t.store(Keys::packID, "tiny-en"); }, {}, "tiny-en",
       "Registry pack tiny-en (tamsel.asr.packID), not loaded yet", notInstalled, {}},
      {"local pack, nothing loaded", [](auto& t) { t.store(Keys::pack, pack("pack-a").string()); }, pack("pack-a"),
       "pack-a", "Local pack (tamsel.asr.pack), not loaded yet", "4-bit decoder · bf16 encoder · draft head on",
       "Decoder weights decoder-v3"},
      {"local pack with the draft head off",
       [](auto& t) {
         t.store(Keys::pack, pack("pack-a").string() + "/");
         t.store(Keys::draftHead, false);
       },
       pack("pack-a") / "", "pack-a", "Local pack (tamsel.asr.pack), not loaded yet",
       "4-bit decoder · bf16 encoder · draft head off", "Decoder weights decoder-v3"},
      {"local pack B while A is loaded",
       [](auto& t) {
         t.store(Keys::pack, pack("pack-b").string());
         engine::adapter::QwenEngineState::loadedPackState().set(pack("pack-a"));
       },
       pack("pack-a"), "pack-a", "Local pack (tamsel.asr.pack) now names pack-b: loaded on restart",
       "4-bit decoder · bf16 encoder · draft head on", "Decoder weights decoder-v3"},
      {"the loaded pack, named again by another spelling",
       [](auto& t) {
         t.store(Keys::pack, (pack("pack-a") / "." / "").string());
         engine::adapter::QwenEngineState::loadedPackState().set(pack("pack-a"));
       },
       pack("pack-a"), "pack-a", "Local pack (tamsel.asr.pack)", "4-bit decoder · bf16 encoder · draft head on",
       "Decoder weights decoder-v3"},
      {"mixed decoder formats, no draft head", [](auto& t) { t.store(Keys::pack, pack("pack-b").string()); },
       pack("pack-b"), "pack-b", "Local pack (tamsel.asr.pack), not loaded yet",
       "attn=4g128,mlp=8,embed=8 decoder · bf16 encoder · no draft head", {}},
      {"registry pack loaded", [](auto& t) {
         t.store(Keys::packID, "tiny-en");
         engine::adapter::QwenEngineState::loadedPackState().set(pack("pack-b"));
       },
       pack("pack-b"), "pack-b", "Registry pack tiny-en (tamsel.asr.packID)",
       "attn=4g128,mlp=8,embed=8 decoder · bf16 encoder · no draft head", {}},
      {"checkpoint without weights, draft head off",
       [](auto& t) {
         t.store(Keys::encoderQuant, "4");
         t.store(Keys::draftHead, false);
       },
       {}, "Hugging Face checkpoint",
       "Developer checkpoint (tamsel.asr.decoderWeights, tamsel.asr.encoderQuant), not loaded yet",
       "8-bit decoder · 4-bit encoder · draft head off", {}},
      {"checkpoint with unreadable weights",
       [](auto& t) { t.store(Keys::decoderWeights, (pack("empty") / "tuned-7.safetensors").string()); }, {},
       "tuned-7", "Developer checkpoint (tamsel.asr.decoderWeights, tamsel.asr.encoderQuant), not loaded yet",
       "unreadable decoder · bf16 encoder · draft head off", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setUp(*this);
    const auto config = EngineConfiguration::read(suite.get());
    EXPECT_EQ(config.pack, c.pack);
    EXPECT_EQ(config.model, c.model);
    EXPECT_EQ(config.source, c.source);
    EXPECT_EQ(config.precision, c.precision);
    EXPECT_EQ(config.provenance, c.provenance);
    EXPECT_EQ(EngineConfiguration::packURL(suite.get()), c.pack);
    TearDown();
    for (auto key : {Keys::pack, Keys::packID, Keys::draftHead, Keys::encoderQuant, Keys::decoderWeights})
      suite->removeObject(key);
  }
}

TEST_F(EngineConfigurationTest, AnUnreadablePackStillFillsEveryOtherField) {
  store(Keys::pack, pack("empty").string());
  const auto config = EngineConfiguration::read(suite.get());
  EXPECT_EQ(config.precision, "Unreadable");
  ASSERT_TRUE(config.provenance);
  EXPECT_NE(config.provenance->find("model.safetensors"), std::string::npos) << *config.provenance;
  EXPECT_EQ(config.model, "empty");
  EXPECT_EQ(config.encoder, defaultEncoder);
}

TEST_F(EngineConfigurationTest, PoliciesPulseLanguagesAndCacheLimit) {
  // Without a suite: defaults throughout, the languages from the standard suite.
  auto standard = *platform::UserDefaults::openIn(folder.path() / "config", "standard.test", clock);
  ASSERT_TRUE(standard->set(DefaultsArray{DefaultsValue("Deutsch")}, "languages.selected"));
  auto bare = EngineConfiguration::read(nullptr, standard.get());
  EXPECT_EQ(bare.encoder, defaultEncoder);
  EXPECT_EQ(bare.decode, engine::adapter::QwenEngineSettings::decodePolicy(nullptr).description());
  EXPECT_EQ(bare.pulseFrames, 32);
  EXPECT_EQ(bare.languages, "Deutsch (forced)");
  EXPECT_EQ(bare.cacheLimit, 512 << 20);

  // Odd policy texts fall back to the defaults; a policy text that parses is shown as it reads.
  store(Keys::encoderPolicy, "ring:banana");
  store(Keys::decodePolicy, "¿rewind?");
  auto odd = EngineConfiguration::read(suite.get());
  EXPECT_EQ(odd.encoder, bare.encoder);
  EXPECT_EQ(odd.decode, bare.decode);
  EXPECT_EQ(odd.languages, "The model names it, among  (header limited to them)");

  store(Keys::encoderPolicy, "recompute:4:0:delayed");
  EXPECT_EQ(EngineConfiguration::read(suite.get()).pulseFrames, 100);  // a delayed handoff has no pulse
  store(Keys::encoderPolicy, "ring:4:1:lazy:b2+1:p32");
  store("languages.selected", DefaultsArray{DefaultsValue("English"), DefaultsValue(""), DefaultsValue("Français")});
  engine::InferenceService::setCacheLimit(576ll << 20);
  auto set = EngineConfiguration::read(suite.get());
  EXPECT_EQ(set.pulseFrames, 32);
  EXPECT_EQ(set.encoder, "ring:4:1:lazy:b2+1:p32");
  EXPECT_EQ(set.languages, "The model names it, among English, Français (header limited to them)");
  EXPECT_EQ(set.cacheLimit, 603'979'776);
}

}  // namespace
}  // namespace tamsel::app::settings_pages
