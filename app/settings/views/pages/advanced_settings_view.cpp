#include "app/settings/views/pages/advanced_settings_view.h"

#include <cstdio>

#include <QCheckBox>
#include <QVBoxLayout>

#include "app/settings/views/pages/defaults_controls.h"
#include "app/settings/views/pages/developer_page.h"
#include "app/settings/views/pages/settings_card.h"
#include "app/state/app_state.h"
#include "engine/adapter/engine_settings.h"

namespace tamsel::app::settings_pages {

namespace {

namespace Keys = engine::adapter::QwenEngineSettings::Keys;
constexpr std::string_view matchRevealToPulse = "tamsel.asr.matchRevealToPulse";

QWidget* column(std::initializer_list<QWidget*> controls, Qt::Alignment alignment = {}) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  for (QWidget* control : controls) layout->addWidget(control, 0, alignment);
  return box;
}

}  // namespace

std::string AdvancedSettingsView::smoothnessText(double seconds) {
  if (seconds < 0.005) return "instant";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fs lag", seconds);
  return text;
}

AdvancedSettingsView::AdvancedSettingsView(AppState& state, platform::UserDefaults* suite, DebugPanelHooks debugPanel,
                                           QWidget* parent)
    : QScrollArea(parent), state_(state), debugPanel_(std::move(debugPanel)) {
  setObjectName("advancedSettings");

  const auto pulseEngine = column({
      new DefaultsSlider("Encoder span", std::string(Keys::encoderSpanChunks), {1, 8, 1},
                         [](double v) { return std::to_string(static_cast<long long>(v)) + " × 100 mel"; }, 4, suite),
      new DefaultsToggle("Encoder ring (1 s lookahead)", std::string(Keys::encoderRing), true, suite),
      new DefaultsPicker("Pulse every", std::string(Keys::pulseFrames),
                         {{"0", "1 s (chunk)"},
                          {"48", "480 ms"},
                          {"40", "400 ms"},
                          {"32", "320 ms"},
                          {"24", "240 ms"},
                          {"16", "160 ms"},
                          {"8", "80 ms"}},
                         "0", suite),
      new DefaultsToggle("Keep eviction stamps", std::string(Keys::preserveStamps), true, suite),
      new DefaultsToggle("Release stalls (re-decode)", std::string(Keys::stallRedecode), false, suite),
      new DefaultsPicker("Repeats", std::string(Keys::repetition),
                         {{"strict", "Stop (strict)"}, {"relaxed", "Stop on loops only"}, {"off", "Off"}}, "relaxed",
                         suite),
  });

  smoothness_ = new ParamSlider("Smoothness", state_.revealBufferSec(), {0, 0.9, 0.02}, smoothnessText);
  smoothness_->setObjectName("smoothness");
  smoothness_->onChange = [this](double seconds) { state_.setRevealBufferSec(seconds); };
  const auto animation = column({new DefaultsToggle("Match animation to pulse", std::string(matchRevealToPulse), true, suite),
                                 smoothness_});

  debugOverlay_ = new QCheckBox("Debug overlay");
  debugOverlay_->setObjectName("debugOverlay");
  debugOverlay_->setChecked(state_.debugEnabled());
  connect(debugOverlay_, &QCheckBox::toggled, this, [this](bool on) {
    state_.setDebugEnabled(on);
    if (on && debugPanel_.show) debugPanel_.show();
    if (!on && debugPanel_.close) debugPanel_.close();
  });
  const auto debug = column({new DefaultsToggle("Trace pulses to tamsel.log", std::string(Keys::tracePulses), false, suite),
                             debugOverlay_},
                            Qt::AlignLeft);

  QVBoxLayout& cards = developerPageColumn(*this, 600, 20);
  cards.addWidget(new SettingsCard("Pulse engine", pulseEngine));
  cards.addWidget(new SettingsCard("Settlement", nullptr));
  cards.addWidget(new SettingsCard("Text phase", nullptr));
  cards.addWidget(new SettingsCard("Animation", animation));
  cards.addWidget(new SettingsCard("Debug", debug));
  cards.addStretch(1);
}

void AdvancedSettingsView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (state_.debugEnabled() && debugPanel_.show) debugPanel_.show();
}

}  // namespace tamsel::app::settings_pages
