#include "app/settings/views/rows/recognition_option_rows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "engine/adapter/engine_settings.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;
using Strings = std::vector<std::string>;

class RecognitionOptionRowsTest : public kit::ViewTest {
 protected:
  RecognitionOptionServices services(bool canary) {
    return {.suite = suite.get(), .canary = canary, .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  std::optional<double> storedSpeed() {
    auto value = suite->objectForKey(Keys::liveSpeed);
    return value ? std::optional(suite->doubleForKey(Keys::liveSpeed)) : std::nullopt;
  }
  std::string shownDetail(QWidget& row) {
    kit::settle();
    for (auto* child : row.findChildren<QWidget*>())
      if (auto* line = dynamic_cast<views::SettingLine*>(child); line && line->isVisibleTo(&row))
        return line->detail() ? line->detail()->source() : "";
    if (auto* line = dynamic_cast<views::SettingLine*>(&row)) return line->detail() ? line->detail()->source() : "";
    return "";
  }

  platform::testing::TempFolder folder{"recognition-rows"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path(), "group.test", clock);
  Strings lines;
};

TEST_F(RecognitionOptionRowsTest, SpeedChoicesStoreAndLogAndAPlainBuildShowsOffAgain) {
  EXPECT_EQ(LiveSpeedPicker::speedText(1.0f), "off");
  EXPECT_EQ(LiveSpeedPicker::speedText(1.5f), "1.5x");
  EXPECT_EQ(LiveSpeedPicker::speedText(2.0f), "2.0x");

  auto plain = std::make_unique<LiveSpeedPicker>(services(false));
  plain->show();
  kit::click(*kit::find<QPushButton>(*plain, "speed1"));
  EXPECT_EQ(storedSpeed(), 1.5);
  EXPECT_EQ(lines, Strings{"SPEED: live audio 1.5x from Settings"});
  plain->hide();
  plain->show();
  EXPECT_TRUE(kit::find<QPushButton>(*plain, "speed0")->isChecked()) << "a plain build honours no speed-up";
  kit::click(*kit::find<QPushButton>(*plain, "speed0"));
  EXPECT_EQ(lines.size(), 1u) << "Off where Off is in force stores and logs nothing";

  ASSERT_TRUE(suite->set(platform::DefaultsValue(2.0), Keys::liveSpeed));
  LiveSpeedPicker canary(services(true));
  canary.show();
  EXPECT_TRUE(kit::find<QPushButton>(canary, "speed2")->isChecked());
  kit::click(*kit::find<QPushButton>(canary, "speed0"));
  EXPECT_EQ(storedSpeed(), 1.0);
  EXPECT_EQ(lines.back(), "SPEED: live audio off from Settings");
}

TEST_F(RecognitionOptionRowsTest, TheMultilangToggleAndTheLayoutPickerShareOneKey) {
  std::unique_ptr<QWidget> toggle(multilangToggle(services(false)));
  std::unique_ptr<QWidget> picker(historyLayoutPicker(services(false)));
  EXPECT_TRUE(kit::find<QCheckBox>(*toggle, "multilangToggle")->isChecked());
  EXPECT_FALSE(kit::find<QComboBox>(*picker, "historyLayout"));
  EXPECT_EQ(shownDetail(*picker), "multilang (its own row, in Developer)");

  kit::find<QCheckBox>(*toggle, "multilangToggle")->setChecked(false);
  EXPECT_EQ(suite->stringForKey("tamsel.asr.historyLayout"), "none");
  picker.reset(historyLayoutPicker(services(false)));
  auto* menu = kit::find<QComboBox>(*picker, "historyLayout");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->currentText(), "none");
  EXPECT_EQ(shownDetail(*picker), "language None, then your words.");
  menu->setCurrentIndex(2);
  EXPECT_EQ(suite->stringForKey("tamsel.asr.historyLayout"), "english");
  EXPECT_EQ(shownDetail(*picker), "language English, then your words: forces English.");

  ASSERT_TRUE(suite->set(platform::DefaultsValue("something else"), "tamsel.asr.historyLayout"));
  toggle.reset(multilangToggle(services(false)));
  EXPECT_FALSE(kit::find<QCheckBox>(*toggle, "multilangToggle")->isChecked());
  picker.reset(historyLayoutPicker(services(false)));
  EXPECT_FALSE(kit::find<QComboBox>(*picker, "historyLayout"));

  std::unique_ptr<QWidget> ring(fieldRingToggle(suite.get()));
  auto* ringToggle = kit::find<QCheckBox>(*ring, "fieldRingToggle");
  EXPECT_FALSE(ringToggle->isChecked());
  ringToggle->setChecked(true);
  EXPECT_TRUE(suite->boolForKey("tamsel.indicator.fieldRing"));
  ring->resize(460, 50);
  kit::snapshot(*ring, "recognition_option_rows", "field_ring");
}

}  // namespace
}  // namespace tamsel::app::settings_rows
