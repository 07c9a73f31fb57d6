#include "app/settings/views/rows/level_bar.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/settings/views/rows/meter_readout.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/palette.h"
#include "app/state/app_state.h"
#include "app/views/kit/level_meter_view.h"
#include "app/views/kit/meter_labels.h"

namespace tamsel::app {

using views::TamselTheme;
using views::Ov;

namespace {

// The numbers rely on the system font's default figures, which are tabular in the usual Linux faces
// (DejaVu, Cantarell, Noto); Qt 6.4 has no per-font feature switch.
QLabel* text(const QString& shown, double points, QFont::Weight weight, QWidget* parent) {
  auto* label = new QLabel(shown, parent);
  QFont font = label->font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

void colourText(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

// The scale under the bar: each tick's label centred at tickX, never truncated.
class Scale : public QWidget {
 public:
  explicit Scale(QWidget* parent) : QWidget(parent) {
    setObjectName("levelScale");
    QFont small = font();
    small.setPointSizeF(10);
    setFont(small);
    // The labels' whole height (14 points held half of a 10-point line).
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(small).height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Ov::secondary().resolve(*this));
    const QFontMetricsF metrics(font());
    for (int tick : LevelBar::ticks) {
      const QString label = QString::fromStdString(LevelBar::tickLabel(tick));
      const double width = metrics.horizontalAdvance(label);
      // Centred on its tick, but never past either end, where the "−" of "−60" was cut off.
      const double x = std::clamp(LevelBar::tickX(tick, this->width()) - width / 2, 0.0, std::max(0.0, this->width() - width));
      painter.drawText(QRectF(x, 0, width, metrics.height()), Qt::AlignCenter, label);
    }
  }
};

}  // namespace

std::optional<int> LevelBar::holdIndex(double holdLoudness) {
  if (!std::isfinite(holdLoudness) || holdLoudness <= -60) return std::nullopt;
  const int index = static_cast<int>(std::ceil((holdLoudness + 60) * 0.5)) - 1;
  if (index < 0 || index >= segmentCount) return std::nullopt;
  return index;
}

std::array<LevelBar::Segment, LevelBar::segmentCount> LevelBar::segments(const Reading& reading) {
  std::array<Segment, segmentCount> out{};
  const auto hold = holdIndex(reading.holdLoudness);
  for (int i = 0; i < segmentCount; ++i) {
    const double low = -60 + 2 * i, upper = low + 2;
    const Band band = upper > -6 ? Band::danger : upper > -18 ? Band::amber : Band::ok;
    out[i] = {band, low < reading.loudness || hold == i};
  }
  return out;
}

QColor LevelBar::colour(Band band, bool lit, const QWidget* where) {
  const auto resolve = [where](const platform::ui::DynamicColor& c) {
    return where != nullptr ? c.resolve(*where) : c.resolve(platform::ui::Appearance::light);
  };
  QColor colour = band == Band::danger ? resolve(TamselTheme::danger())
                  : band == Band::amber ? QColor::fromRgbF(242 / 255.0, 194 / 255.0, 48 / 255.0)
                                        : resolve(TamselTheme::ok());
  if (!lit) colour.setAlphaF(0.13);
  return colour;
}

void LevelBar::bar(QPainter& painter, const Reading& reading, const QRectF& rect) {
  const double w = rect.width() / segmentCount;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const auto shown = segments(reading);
  for (int i = 0; i < segmentCount; ++i) {
    painter.setBrush(colour(shown[i].band, shown[i].lit));
    painter.drawRoundedRect(QRectF(rect.left() + w * i + 0.75, rect.top(), w - 1.5, rect.height()), 1, 1);
  }
  painter.restore();
}

double LevelBar::tickX(int tick, double width) { return std::min(std::max((tick + 60) / 60.0 * width, 8.0), width - 6); }

std::string LevelBar::tickLabel(int tick) { return tick == 0 ? "0" : "\u2212" + std::to_string(std::abs(tick)); }

LevelBar::LevelBar(Surroundings s, std::string deviceName, QWidget* parent) : QWidget(parent) {
  setObjectName("levelBar");
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(5);

  // 1. The device and the loudness.
  auto* headerRow = new QHBoxLayout;
  device_ = text(QString::fromStdString(deviceName), 14, QFont::Normal, this);
  device_->setObjectName("levelDevice");
  headerRow->addWidget(device_, 0, Qt::AlignBaseline);
  headerRow->addStretch(1);
  header_ = new MeterReadout(s.level, s.clock, s.main, [this](const Reading& reading) {
    if (loudness_ != nullptr) loudness_->setText(QString::fromStdString(views::InputLevelMeter::lufsText(reading.loudness)));
  }, this);
  auto* readout = new QHBoxLayout(header_);
  readout->setContentsMargins(0, 0, 0, 0);
  loudness_ = text(QString::fromStdString(views::InputLevelMeter::lufsText(header_->reading().loudness)), 14,
                   QFont::DemiBold, header_);
  loudness_->setObjectName("levelLoudness");
  QLabel* unit = text("LUFS", 11, QFont::Medium, header_);
  colourText(*unit, Ov::secondary().resolve(*this));
  readout->addWidget(loudness_, 0, Qt::AlignBaseline);
  readout->addWidget(unit, 0, Qt::AlignBaseline);
  headerRow->addWidget(header_, 0, Qt::AlignBaseline);
  lines->addLayout(headerRow);

  // 2. The bar, drawn on every report.
  meter_ = new views::LevelMeterView(this);
  meter_->setObjectName("levelMeter");
  meter_->setDraw([](QPainter& painter, const views::MeterReading& reading, const QRectF& bounds) {
    bar(painter, {reading.loudness, reading.holdLoudness, reading.peakDb, reading.clipping}, bounds);
  });
  meter_->setLabel("Input loudness");
  meter_->setShown(true);
  meter_->setLevel(&s.level);
  meter_->setFixedHeight(8);
  lines->addWidget(meter_);

  // 3. The scale.
  lines->addWidget(new Scale(this));

  // 4. Clipping and the peak.
  auto* footer = new MeterReadout(s.level, s.clock, s.main, [this](const Reading& reading) {
    if (peak_ == nullptr) return;
    clipping_->setVisible(reading.clipping);
    peak_->setText(QString::fromStdString("Peak " + views::InputLevelMeter::peakText(reading.peakDb)));
    colourText(*peak_, reading.clipping ? TamselTheme::danger().resolve(*this) : Ov::secondary().resolve(*this));
  }, this);
  footer->setObjectName("levelFooter");
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(0, 0, 0, 0);
  clipping_ = text("Clipping", 12, QFont::Normal, footer);
  clipping_->setObjectName("levelClipping");
  colourText(*clipping_, TamselTheme::danger().resolve(*this));
  peak_ = text({}, 12, QFont::Normal, footer);
  peak_->setObjectName("levelPeak");
  footerRow->addWidget(clipping_);
  footerRow->addStretch(1);
  footerRow->addWidget(peak_);
  lines->addWidget(footer);
  clipping_->setVisible(false);
  peak_->setText(QString::fromStdString("Peak " + views::InputLevelMeter::peakText(footer->reading().peakDb)));
  colourText(*peak_, Ov::secondary().resolve(*this));
}

void LevelBar::setDeviceName(const std::string& name) { device_->setText(QString::fromStdString(name)); }

LevelBarRow::LevelBarRow(AppState& appState, platform::Clock& clock, platform::MainQueue& main, QWidget* parent)
    : QWidget(parent), appState_(appState) {
  setObjectName("levelBarRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(views::SettingLine::spacing);
  row->addWidget(new views::SettingIcon("waveform", this), 0, Qt::AlignVCenter);
  const auto name = [this] { return appState_.activeInputDeviceName().value_or(noMicrophone); };
  bar_ = new LevelBar({.level = appState.inputLevel(), .clock = clock, .main = main}, name(), this);
  row->addWidget(bar_, 1);
  observer_ = appState_.changes().observe([this, name](AppStateField field) {
    if (field == AppStateField::activeInputDeviceName) bar_->setDeviceName(name());
  });
}

LevelBarRow::~LevelBarRow() { appState_.changes().remove(observer_); }

}  // namespace tamsel::app
