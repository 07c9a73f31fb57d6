#include "app/settings/views/pages/engine_rows.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "app/settings/views/pages/settings_row.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::settings_pages {
namespace {

QLabel* secondaryLabel(const QString& text, QWidget& owner) {
  auto* label = new QLabel(text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, views::TamselTheme::text2().resolve(owner));
  label->setPalette(palette);
  return label;
}

// One readout: the value on the right, selectable, in code style for policy texts.
SettingsRow* engineRow(const std::string& title, const std::string& value, const std::optional<std::string>& detail,
                       bool code, QWidget& owner) {
  auto* label = secondaryLabel(QString::fromStdString(value), owner);
  label->setObjectName("value");
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (code) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(label->font().pointSizeF() * 0.85);
    label->setFont(mono);
  }
  auto* row = new SettingsRow(title, detail, label);
  row->setObjectName(QString::fromStdString("engineRow." + title));
  return row;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

}  // namespace

EngineRows::EngineRows(const EngineConfiguration& engine, platform::UserDefaults* suite, BufferCacheLimit::Log log,
                       QWidget* parent)
    : QWidget(parent), suite_(suite), log_(std::move(log)) {
  setObjectName("engineRows");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  const std::string pulse = std::to_string(engine.pulseFrames);
  const struct {
    std::string title, value;
    std::optional<std::string> detail;
    bool code;
  } rows[] = {
      {"Model", engine.model, engine.source, false},
      {"Precision", engine.precision, engine.provenance, false},
      {"Pulse", std::to_string(engine.pulseFrames * 10) + " ms",
       pulse + " mel frames (10 ms each) of new audio per decoder pulse", false},
      {"Encoder policy", engine.encoder, std::nullopt, true},
      {"Decode policy", engine.decode, std::nullopt, true},
      {"Languages", engine.languages, std::nullopt, false},
  };
  for (const auto& row : rows) {
    column->addWidget(engineRow(row.title, row.value, row.detail, row.code, *this));
    column->addWidget(divider());
  }

  auto* accessory = new QWidget;
  auto* controls = new QHBoxLayout(accessory);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(8);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("cacheLimitSlider");
  slider_->setRange(0, BufferCacheLimit::maximumMB);
  slider_->setSingleStep(BufferCacheLimit::stepMB);
  slider_->setPageStep(BufferCacheLimit::stepMB);
  slider_->setFixedWidth(160);
  const auto initial = BufferCacheLimit::initialMB(suite_);
  shownMB_ = initial;
  slider_->setValue(static_cast<int>(std::clamp<int64_t>(initial, 0, BufferCacheLimit::maximumMB)));
  cacheLabel_ = secondaryLabel(QString::fromStdString(BufferCacheLimit::label(static_cast<double>(initial))), *this);
  cacheLabel_->setObjectName("cacheLimitLabel");
  cacheLabel_->setFixedWidth(64);
  cacheLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  controls->addWidget(slider_);
  controls->addWidget(cacheLabel_);
  // Connected after the starting value is set, so opening the row writes nothing.
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Dragging lands between steps; the cap moves in whole steps, and only a new value is applied.
    const int step = static_cast<int>(BufferCacheLimit::stepMB);
    const int snapped = (value + step / 2) / step * step;
    if (snapped != value) {
      slider_->setValue(snapped);
      return;
    }
    if (value == shownMB_) return;
    shownMB_ = value;
    cacheLabel_->setText(QString::fromStdString(BufferCacheLimit::label(value)));
    BufferCacheLimit::apply(value, suite_, log_);
  });
  auto* cacheRow = new SettingsRow(
      "Buffer cache cap",
      "Freed buffers MLX keeps for reuse. They count in System Monitor's Memory; 0 keeps none.", accessory);
  cacheRow->setObjectName("engineRow.Buffer cache cap");
  column->addWidget(cacheRow);
}

}  // namespace tamsel::app::settings_pages
