#include "app/settings/views/pages/transcription_settings_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
using C = StatRow::Colour;

TEST(StatRowColours, InclusiveThresholdsAsDoubles) {
  const StatRow::Thresholds cpu{60, 85}, ram{4096, 10240}, vram{8192, 14336};
  struct Case {
    std::optional<double> value;
    StatRow::Thresholds thresholds;
    C colour;
  } cases[] = {
      {59.9, cpu, C::green},  {60, cpu, C::orange},     {85, cpu, C::red},
      {4095, ram, C::green},  {4096, ram, C::orange},   {10240, ram, C::red},
      {8191, vram, C::green}, {8192, vram, C::orange},  {14336, vram, C::red},
      {std::nullopt, cpu, C::secondary},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatRow::colour(c.value, c.thresholds), c.colour) << c.value.value_or(-1);
}

TEST(StatRowTexts, WholePartAndAFullBarAtMostThenTheDash) {
  kit::app();
  StatRow row("CPU", 100, "%", {60, 85});
  EXPECT_EQ(row.valueText(), "—");
  EXPECT_EQ(row.filled(), 0);
  row.setValue(42.9);
  EXPECT_EQ(row.valueText(), "42");
  EXPECT_DOUBLE_EQ(row.filled(), 0.429);
  row.setValue(250);
  EXPECT_EQ(row.filled(), 1);
}

class TranscriptionSettingsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  std::unique_ptr<TranscriptionSettingsView> view() {
    auto pane = std::make_unique<TranscriptionSettingsView>(*state, TranscriptionSettingsView::Services{
                                                                        .main = driven.queue, .clock = clock});
    pane->resize(720, 500);
    return pane;
  }
  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
};

TEST_F(TranscriptionSettingsTest, TheBannerOnlyForAnErrorAndRetryReloadsEachPress) {
  auto pane = view();
  pane->show();
  auto* banner = kit::find(*pane, "failureBanner");
  for (const auto& status : {ModelStatus::notLoaded(), ModelStatus::loading(), ModelStatus::loaded(),
                             ModelStatus::downloading(1, 2, "Vesk")}) {
    state->setModelStatus(status);
    EXPECT_FALSE(kit::isShown(*banner));
  }
  state->setModelStatus(ModelStatus::error("weights: bad header"));
  EXPECT_TRUE(kit::isShown(*banner));
  auto* message = kit::find<QLabel>(*pane, "failureMessage");
  EXPECT_EQ(message->text(), "weights: bad header");
  EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
  kit::snapshot(*pane, "transcription_settings", "failed");

  backend->failure = RuntimeCommandError::notReady("no pack");
  auto* retry = kit::find<QPushButton>(*pane, "retry");
  kit::click(*retry);
  kit::click(*retry);
  driven.settle();
  EXPECT_EQ(std::ranges::count(backend->commands, "reloadActivePack"), 2);
  EXPECT_EQ(std::ranges::count(backend->commands, "switchPack"), 0);
  const auto failures = std::ranges::count_if(textLines, [](const std::string& line) {
    return line.starts_with("SERVICE: failed to reload active pack: ");
  });
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(kit::isShown(*banner));  // the status stays error
  state->setModelStatus(ModelStatus::loaded());
  EXPECT_FALSE(kit::isShown(*banner));
}

TEST_F(TranscriptionSettingsTest, ThePlaceholderShowsOnlyOnAnEmptyFieldWithoutTheFocus) {
  auto pane = view();
  pane->show();
  pane->activateWindow();
  auto& field = pane->tryField();
  auto& placeholder = pane->placeholderLabel();
  EXPECT_EQ(placeholder.text(), TranscriptionSettingsView::placeholder);
  EXPECT_TRUE(kit::isShown(placeholder));
  field.setFocus();
  kit::settle();
  ASSERT_TRUE(field.hasFocus());
  EXPECT_FALSE(kit::isShown(placeholder));
  field.setPlainText("hello");
  EXPECT_FALSE(kit::isShown(placeholder));
  field.clear();
  EXPECT_FALSE(kit::isShown(placeholder));  // still focused
  field.clearFocus();
  kit::settle();
  EXPECT_TRUE(kit::isShown(placeholder));
  field.setPlainText("kept");
  EXPECT_FALSE(kit::isShown(placeholder));
}

TEST_F(TranscriptionSettingsTest, RowsShowTheDashAndTheTimerRunsOnlyWhileShown) {
  auto pane = view();
  EXPECT_FALSE(pane->refreshing());
  pane->show();
  kit::settle();
  EXPECT_TRUE(pane->refreshing());
  EXPECT_EQ(pane->refreshes(), 1);  // one at once
  for (int tile = 0; tile < 2; ++tile)
    for (int index = 0; index < 2; ++index) {
      EXPECT_EQ(pane->row(tile, index).valueText(), "—");
      EXPECT_EQ(pane->row(tile, index).colour(), C::secondary);
    }
  for (int tick = 0; tick < 3; ++tick) {
    clock.advance(platform::Clock::durationOf(TranscriptionSettingsView::refreshInterval));
    driven.settle();
  }
  EXPECT_EQ(pane->refreshes(), 4);
  kit::snapshot(*pane, "transcription_settings", "statistics");
  pane->hide();  // the sheet closes
  EXPECT_FALSE(pane->refreshing());
  for (int tick = 0; tick < 3; ++tick) {
    clock.advance(platform::Clock::durationOf(TranscriptionSettingsView::refreshInterval));
    driven.settle();
  }
  EXPECT_EQ(pane->refreshes(), 4);
}

}  // namespace
}  // namespace tamsel::app::settings_pages
