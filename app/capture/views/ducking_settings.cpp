#include "app/capture/views/ducking_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/capture/views/notched_slider.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::capture_views {

using views::Ov;

namespace {

NotchedSlider::Binding levelBinding(AppState& state) {
  return {.get = [&state] { return static_cast<double>(state.dictationVolumeLevel()); },
          .set = [&state](double value) { state.setDictationVolumeLevel(static_cast<float>(value)); }};
}

}  // namespace

DuckingSettings::DuckingSettings(AppState& appState, QWidget* parent) : QWidget(parent), appState_(appState) {
  setObjectName("duckingSettings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  toggle_ = new QCheckBox;
  toggle_->setObjectName("duckToggle");
  toggle_->setAccessibleName("Duck other apps while dictating");
  QPalette tint = toggle_->palette();
  tint.setColor(QPalette::Highlight, Ov::accent().light);
  toggle_->setPalette(tint);
  QObject::connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { appState_.setLowerVolumeDuringDictation(on); });
  column->addWidget(new views::SettingLine({.icon = "speaker.minus", .title = "Duck other apps while dictating"},
                                                  toggle_, this));

  levelRow_ = new QWidget(this);
  levelRow_->setObjectName("duckLevelRow");
  auto* row = new QHBoxLayout(levelRow_);
  row->setContentsMargins(37, 0, 0, 0);
  row->setSpacing(10);
  auto* text = new QLabel("Duck their volume to", levelRow_);
  QPalette ink = text->palette();
  ink.setColor(QPalette::WindowText, Ov::secondary().resolve(*this));
  text->setPalette(ink);
  row->addWidget(text);
  slider_ = new NotchedSlider(levelBinding(appState_), static_cast<double>(defaultLevel), snap, levelRow_);
  row->addWidget(slider_, 1);
  column->addWidget(levelRow_);
  column->addStretch(1);

  observation_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::lowerVolumeDuringDictation || field == AppStateField::dictationVolumeLevel) refresh();
  });
  refresh();
}

DuckingSettings::~DuckingSettings() { appState_.changes().remove(observation_); }

void DuckingSettings::refresh() {
  {
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(appState_.lowerVolumeDuringDictation());
  }
  levelRow_->setVisible(appState_.lowerVolumeDuringDictation());
  slider_->refresh(levelBinding(appState_), static_cast<double>(defaultLevel), snap);
}

}  // namespace tamsel::app::capture_views
