#include "player/screen/caption_settings_view.h"

#include <charconv>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/captions/caption_events.h"
#include "player/playback/time_pitch.h"

namespace tamsel::player::screen {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QComboBox* picker(QFormLayout& form, std::string_view title, const QString& name) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  form.addRow(q(title), box);
  return box;
}

// 3 is written "3.0": the number's shortest text, with a decimal point.
std::string decimal(double value) {
  char buffer[64];
  std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

CaptionSettingsView::CaptionSettingsView(std::shared_ptr<PlayerModel> model,
                                         std::shared_ptr<platform::UserDefaults> defaults,
                                         const LaunchOverrides& overrides, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), defaults_(defaults), knobs_(defaults, overrides), close_(std::move(close)) {
  setObjectName("captionSettings");
  setWindowTitle("Caption Settings");
  setMinimumSize(460, 520);
  layout_ = new QVBoxLayout(this);
  auto* buttons = new QDialogButtonBox;
  auto* done = buttons->addButton("Done", QDialogButtonBox::AcceptRole);
  done->setObjectName("done");
  QObject::connect(done, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  layout_->addWidget(buttons);
  build();
  // The captioner row follows the model; the knob rows are rebuilt by revision.
  observation_ = model_->changes().observe([this](PlayerModelField field) {
    if (field == PlayerModelField::captionEngine) build();
  });
}

CaptionSettingsView::~CaptionSettingsView() { model_->changes().remove(observation_); }

void CaptionSettingsView::changed() {
  ++revision_;
  build();
}

void CaptionSettingsView::build() {
  // A row's own signal may be running: the old form goes after it returns.
  if (form_) {
    form_->hide();
    layout_->removeWidget(form_);
    form_->deleteLater();
  }
  form_ = new QWidget;
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);

  auto* captions = new QGroupBox("Captions");
  auto* captionRows = new QFormLayout(captions);
  auto* captioner = picker(*captionRows, "Captioner", "captioner");
  for (auto kind : {engine::CaptionEngineKind::segments, engine::CaptionEngineKind::streaming})
    captioner->addItem(kind == engine::CaptionEngineKind::segments ? "Segments" : "Streaming", static_cast<int>(kind));
  captioner->setCurrentIndex(static_cast<int>(model_->captionEngine()));
  QObject::connect(captioner, &QComboBox::activated, this, [this](int index) {
    model_->setCaptionEngine(static_cast<engine::CaptionEngineKind>(index));
  });
  auto* modelRow = new QLabel(QString::fromUtf8("Tamsel\u2019s, on this computer"));
  modelRow->setObjectName("captionModel");
  captionRows->addRow("Model", modelRow);
  column->addWidget(captions);

  auto* streaming = new QGroupBox("Streaming captions");
  auto* streamingColumn = new QVBoxLayout(streaming);
  auto* knobRows = new QFormLayout;
  streamingColumn->addLayout(knobRows);
  for (const StreamingSettings::Knob* knob : StreamingSettings::all()) {
    auto* box = picker(*knobRows, knob->title, q(knob->key));
    box->addItem("Default");
    for (double option : knob->options) box->addItem(QString::fromStdString(knob->label(option)), option);
    const auto value = knobs_.value(*knob);
    int selected = value ? -1 : 0;
    for (size_t i = 0; value && i < knob->options.size(); ++i)
      if (knob->options[i] == *value) selected = static_cast<int>(i) + 1;
    box->setCurrentIndex(selected);
    QObject::connect(box, &QComboBox::activated, this, [this, knob](int index) {
      const std::optional<double> chosen = index > 0 ? std::optional(knob->options[static_cast<size_t>(index - 1)])
                                                     : std::nullopt;
      knobs_.set(*knob, chosen);
      if (CaptionEvents::hasSink())
        CaptionEvents::send("CAPTIONS SETTINGS " + std::string(knob->key) + " = " +
                            (chosen ? decimal(*chosen) : std::string("default")));
      changed();
      model_->restartCaptions();
    });
  }
  auto* footer = new QLabel("Applies when the streaming captioner runs; captions restart on a change.");
  footer->setWordWrap(true);
  streamingColumn->addWidget(footer);
  column->addWidget(streaming);

  auto* playback = new QGroupBox("Playback");
  auto* playbackRows = new QFormLayout(playback);
  auto* pitch = picker(*playbackRows, "Audio time-pitch", "timePitch");
  pitch->addItem("Default");
  const auto stored = defaults_->stringForKey(timePitchKey);
  int selected = stored ? -1 : 0;
  for (size_t i = 0; i < timePitchOptions.size(); ++i) {
    pitch->addItem(q(rawText(timePitchOptions[i])));
    if (stored && *stored == rawText(timePitchOptions[i])) selected = static_cast<int>(i) + 1;
  }
  pitch->setCurrentIndex(selected);
  QObject::connect(pitch, &QComboBox::activated, this, [this](int index) {
    if (index == 0) defaults_->removeObject(timePitchKey);
    else (void)defaults_->set(std::string(rawText(timePitchOptions[static_cast<size_t>(index - 1)])), timePitchKey);
    changed();
  });
  column->addWidget(playback);
  layout_->insertWidget(0, form_);
}

}  // namespace tamsel::player::screen
