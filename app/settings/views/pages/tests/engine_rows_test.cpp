#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>

#include "app/settings/views/pages/buffer_cache_limit.h"
#include "app/settings/views/pages/engine_rows.h"
#include "app/settings/views/pages/memory_bar.h"
#include "app/settings/views/pages/settings_row.h"
#include "app/settings/views/pages/system_settings.h"
#include "engine/adapter/engine_settings.h"
#include "engine/streaming/inference_service.h"
#include "mx/core/allocator.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;

// The array layer's limit, read by setting it and putting it back.
size_t mxCacheLimit() {
  const size_t limit = mx::set_cache_limit(0);
  mx::set_cache_limit(limit);
  return limit;
}

EngineConfiguration sampleEngine() {
  return {.pack = "/packs/tiny",
          .model = "tiny",
          .source = "Local pack (tamsel.asr.pack)",
          .precision = "4-bit decoder · bf16 encoder · draft head on",
          .provenance = "Decoder weights decoder-v3",
          .pulseFrames = 32,
          .encoder = "ring:4:1:lazy:b2+1:p32",
          .decode = "rewind",
          .languages = "English (forced)",
          .cacheLimit = 512 << 20};
}

class EngineRowsTest : public kit::ViewTest {
 protected:
  void SetUp() override {
    suite = *platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    engine::InferenceService::setCacheLimit(512 << 20);
  }
  void TearDown() override { engine::InferenceService::setCacheLimit(512 << 20); }
  std::unique_ptr<EngineRows> rows() {
    return std::make_unique<EngineRows>(sampleEngine(), suite.get(), [this](std::string_view line) { lines.emplace_back(line); });
  }
  static QString value(QWidget& root, const char* title) {
    auto* row = kit::find<SettingsRow>(root, QString("engineRow.") + title);
    EXPECT_TRUE(row) << title;
    return row ? kit::shownText(row->accessory()) : QString();
  }

  platform::testing::TempFolder folder{"engine-rows"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite;
  std::vector<std::string> lines;
};

TEST_F(EngineRowsTest, RowsShowTheConfigurationInOrder) {
  auto view = rows();
  view->resize(560, view->sizeHint().height());
  EXPECT_EQ(value(*view, "Model"), "tiny");
  EXPECT_EQ(value(*view, "Pulse"), "320 ms");
  auto* pulse = kit::find<SettingsRow>(*view, "engineRow.Pulse");
  ASSERT_TRUE(pulse && pulse->detail());
  EXPECT_TRUE(pulse->detail()->text().startsWith("32 mel frames (10 ms each)"));
  EXPECT_EQ(value(*view, "Encoder policy"), "ring:4:1:lazy:b2+1:p32");
  EXPECT_EQ(value(*view, "Languages"), "English (forced)");
  EXPECT_EQ(kit::find<SettingsRow>(*view, "engineRow.Precision")->detail()->text(), "Decoder weights decoder-v3");
  EXPECT_EQ(kit::find<SettingsRow>(*view, "engineRow.Encoder policy")->detail(), nullptr);
  EXPECT_EQ(view->cacheLabel().text(), "512 MB");
  // Opening the rows writes nothing.
  EXPECT_FALSE(suite->objectForKey(Keys::cacheLimitMB));
  EXPECT_TRUE(lines.empty());
  kit::snapshot(*view, "engine_rows", "rows");
}

TEST_F(EngineRowsTest, TheCacheSliderAppliesTheCapLiveOneStepAtATime) {
  auto view = rows();
  view->cacheSlider().triggerAction(QSlider::SliderSingleStepAdd);
  EXPECT_EQ(suite->integerForKey(Keys::cacheLimitMB), 576);
  EXPECT_EQ(engine::InferenceService::cacheLimitBytes(), 603'979'776u);
  EXPECT_EQ(mxCacheLimit(), 603'979'776u);
  EXPECT_EQ(view->cacheLabel().text(), "576 MB");
  EXPECT_EQ(lines, (std::vector<std::string>{"MLX MEMORY: buffer cache cap set to 576 MB"}));

  // A drag between steps lands on the nearest one, applied once.
  view->cacheSlider().setValue(600);
  EXPECT_EQ(view->cacheSlider().value(), 576);
  view->cacheSlider().setValue(620);
  EXPECT_EQ(suite->integerForKey(Keys::cacheLimitMB), 640);
  EXPECT_EQ(lines.size(), 2u);

  // 0 keeps none: a cache that held buffers is emptied.
  void* block = mx::allocator::malloc(1 << 20);
  mx::allocator::free(block, 1 << 20);
  ASSERT_GT(mx::get_cache_memory(), 0u);
  view->cacheSlider().setValue(0);
  EXPECT_EQ(view->cacheLabel().text(), "None");
  EXPECT_EQ(engine::InferenceService::cacheLimitBytes(), 0u);
  EXPECT_EQ(mx::get_cache_memory(), 0u);
  EXPECT_EQ(lines.back(), "MLX MEMORY: buffer cache cap set to 0 MB");
}

TEST_F(EngineRowsTest, TheRowStartsFromTheStoredCapAndAppliesWithoutASuite) {
  ASSERT_TRUE(suite->set(platform::DefaultsValue(1024), Keys::cacheLimitMB));
  EXPECT_EQ(rows()->cacheSlider().value(), 1024);
  BufferCacheLimit::apply(128, nullptr, nullptr);
  EXPECT_EQ(engine::InferenceService::cacheLimitBytes(), 128u << 20);
  BufferCacheLimit::apply(-64, suite.get(), nullptr);
  EXPECT_EQ(engine::InferenceService::cacheLimitBytes(), 0u);
}

TEST_F(EngineRowsTest, MemoryBarSegments) {
  constexpr uint64_t MB = 1 << 20;
  struct Case {
    const char* name;
    MemoryUsage memory;
    std::vector<std::pair<std::string, uint64_t>> parts;
  } cases[] = {
      {"input method not running", {300 * MB, 100 * MB, {}}, {{"Tamsel", 200 * MB}, {"Model buffers", 100 * MB}}},
      {"no cache: one segment", {300 * MB, 0, {}}, {{"Tamsel", 300 * MB}}},
      {"cache larger than the app", {100 * MB, 400 * MB, {}}, {{"Tamsel", 100 * MB}, {"Model buffers", 100 * MB}}},
      {"with the input method", {300 * MB, 100 * MB, 40 * MB},
       {{"Tamsel", 200 * MB}, {"Model buffers", 100 * MB}, {"Tamsel Input", 40 * MB}}},
      {"unreadable figures drop out", {0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBar bar(c.memory);
    std::vector<std::pair<std::string, uint64_t>> shown;
    for (const auto& part : bar.shownParts()) shown.emplace_back(part.name, part.bytes);
    EXPECT_EQ(shown, c.parts);
    EXPECT_EQ(kit::find(bar, "memoryLegend") != nullptr, c.parts.size() >= 2);
  }
  MemoryBar bar({300 * MB, 100 * MB, 40 * MB});
  EXPECT_EQ(kit::shownText(*kit::find(bar, "memoryTotal")), "340 MB");
  bar.resize(420, bar.sizeHint().height());
  kit::snapshot(bar, "engine_rows", "memory_bar");
}

TEST(MemoryCount, BinaryUnitsWithoutTrailingZeros) {
  EXPECT_EQ(memoryCount(0), "0 bytes");
  EXPECT_EQ(memoryCount(1023), "1023 bytes");
  EXPECT_EQ(memoryCount(12 * 1024), "12 KB");
  EXPECT_EQ(memoryCount(34 * 1024 * 1024 + 512 * 1024), "34.5 MB");
  EXPECT_EQ(memoryCount(1ull << 30), "1 GB");
  EXPECT_EQ(memoryCount(5ull << 28), "1.25 GB");
}

TEST(SystemSettings, TheMicrophoneAddressOpensOnlyThroughAHandler) {
  for (bool handled : {true, false}) {
    std::vector<std::string> opened, lines;
    const bool result = SystemSettings::open(
        SystemSettings::microphone, [&](const std::string& url) { opened.push_back(url); return handled; },
        [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(result, handled);
    EXPECT_EQ(opened, (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
    EXPECT_EQ(lines.size(), handled ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tamsel::app::settings_pages
