// CaptionPackSetting: the stored pack, the change hook, and the registry's speech packs (none when
// the registry cannot be fetched).
#include "player/captions/caption_pack_setting.h"

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

TEST(CaptionPackSetting, StoresTheChoiceAndTellsOfEveryWrite) {
  platform::testing::TempFolder folder("caption-pack-setting");
  auto defaults = *platform::UserDefaults::openIn(folder.path(), "org.tamsel.tests.pack", platform::Clock::monotonic());
  int changes = 0;
  CaptionPackSetting::setOnChange([&changes] { ++changes; });
  EXPECT_EQ(CaptionPackSetting::value(*defaults), std::nullopt);
  CaptionPackSetting::setValue(*defaults, "qwen3-asr-0.6b-8bit");
  EXPECT_EQ(CaptionPackSetting::value(*defaults), "qwen3-asr-0.6b-8bit");
  CaptionPackSetting::setValue(*defaults, std::nullopt);
  EXPECT_EQ(CaptionPackSetting::value(*defaults), std::nullopt);
  EXPECT_EQ(changes, 2);
  (void)defaults->set(platform::DefaultsValue(3.0), CaptionPackSetting::key);
  EXPECT_EQ(CaptionPackSetting::value(*defaults), std::nullopt);  // not a text
  CaptionPackSetting::setOnChange(nullptr);
}

TEST(CaptionPackSetting, OffersTheSpeechPacksOfTheRegistry) {
  using engine::MLXPackStore::Pack;
  std::vector<Pack> packs(4);
  packs[0].id = "a";
  packs[0].runtime = "mlx";
  packs[1].id = "b";
  packs[2].id = "c";
  packs[2].runtime = "coreml";
  packs[3].id = "d";
  packs[3].runtime = "mlx";
  const auto offered = CaptionPackSetting::speechPacks(packs);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].id, "a");
  EXPECT_EQ(offered[1].id, "d");

  // A registry that cannot be reached: no choices, no error.
  const std::string kept = engine::MLXPackStore::registryURL();
  engine::MLXPackStore::setRegistryURL("https://127.0.0.1:1/registry.signed.json");
  platform::HttpClient client(platform::Clock::monotonic());
  engine::MLXPackStore::Network network{client, platform::Clock::monotonic(), std::nullopt};
  auto task = platform::async::detached(
      [&network]() -> platform::async::Async<std::vector<Pack>> { co_return co_await CaptionPackSetting::choices(network); });
  EXPECT_TRUE(task.wait().empty());
  engine::MLXPackStore::setRegistryURL(kept);
}

}  // namespace
}  // namespace tamsel::player
