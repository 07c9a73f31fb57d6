#include "app/settings/views/pages/transcription_settings_view.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/developer_page.h"
#include "app/settings/views/pages/settings_card.h"
#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::settings_pages {

namespace {

using views::TamselTheme;

QFont sized(double points, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QColor colourOf(StatRow::Colour colour, const QWidget& where) {
  switch (colour) {
    case StatRow::Colour::green: return QColor(52, 199, 89);
    case StatRow::Colour::orange: return QColor(255, 149, 0);
    case StatRow::Colour::red: return QColor(255, 59, 48);
    case StatRow::Colour::secondary: break;
  }
  return TamselTheme::text2().resolve(where);
}

// A tile of two rows on a faint rounded fill.
class StatTile : public QWidget {
 public:
  StatTile(StatRow* top, StatRow* bottom) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(6);
    column->addWidget(top);
    column->addWidget(bottom);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    views::fillRounded(painter, QRectF(rect()), 6, views::withOpacity(palette().color(QPalette::WindowText), 0.04));
  }
};

}  // namespace

StatRow::Colour StatRow::colour(std::optional<double> value, Thresholds thresholds) {
  if (!value) return Colour::secondary;
  if (*value >= thresholds.redAt) return Colour::red;
  if (*value >= thresholds.orangeAt) return Colour::orange;
  return Colour::green;
}

StatRow::StatRow(std::string label, double max, std::string unit, Thresholds thresholds, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), max_(max), unit_(std::move(unit)), thresholds_(thresholds) {
  setObjectName(QString::fromStdString("stat." + label_));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 7);  // the bar is drawn in the bottom 4 points
  column->setSpacing(3);
  auto* line = new QHBoxLayout;
  line->setSpacing(4);
  auto* title = new QLabel(QString::fromStdString(label_), this);
  QFont small = title->font();
  small.setPointSizeF(9);
  small.setWeight(QFont::DemiBold);
  title->setFont(small);
  views::setTextColour(*title, TamselTheme::text2().resolve(*this));
  line->addWidget(title);
  line->addStretch(1);
  value_label_ = new QLabel(this);
  value_label_->setObjectName("value");
  value_label_->setFont(sized(11, QFont::Medium));
  line->addWidget(value_label_);
  unit_label_ = new QLabel(QString::fromStdString(unit_), this);
  unit_label_->setObjectName("unit");
  QFont unitFont = unit_label_->font();
  unitFont.setPointSizeF(9);
  unit_label_->setFont(unitFont);
  views::setTextColour(*unit_label_, TamselTheme::text2().resolve(*this));
  line->addWidget(unit_label_);
  column->addLayout(line);
  setValue(std::nullopt);
}

QString StatRow::valueText() const {
  if (!value_) return QStringLiteral("—");
  return QString::number(static_cast<long long>(std::trunc(*value_)));
}

double StatRow::filled() const {
  const double v = value_.value_or(0);
  return std::clamp(v / max_, 0.0, 1.0);
}

void StatRow::setValue(std::optional<double> value) {
  value_ = value;
  value_label_->setText(valueText());
  unit_label_->setVisible(value_.has_value());
  views::setTextColour(*value_label_, value_ ? palette().color(QPalette::WindowText) : TamselTheme::text2().resolve(*this));
  update();
}

void StatRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF track(0, height() - 4, width(), 4);
  views::fillRounded(painter, track, 2, views::withOpacity(palette().color(QPalette::WindowText), 0.08));
  if (filled() <= 0) return;
  views::fillRounded(painter, QRectF(track.left(), track.top(), track.width() * filled(), 4), 2,
                            views::withOpacity(colourOf(colour(), *this), 0.8));
}

TranscriptionSettingsView::TranscriptionSettingsView(AppState& state, Services services, QWidget* parent)
    : QScrollArea(parent),
      state_(state),
      services_(services),
      ticker_(services_.clock, services_.main, platform::Clock::durationOf(refreshInterval)) {
  setObjectName("transcriptionSettings");

  QVBoxLayout* column = &developerPageColumn(*this, 600, 20);
  QWidget* content = column->parentWidget();

  banner_ = new QWidget(content);
  banner_->setObjectName("failureBanner");
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet("#failureBanner { background: rgba(255,59,48,0.08); border: 1px solid rgba(255,59,48,0.2); border-radius: 8px; }");
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(12, 12, 12, 12);
  bannerRow->setSpacing(10);
  auto* warning = new QLabel(banner_);
  warning->setPixmap(platform::ui::symbolPixmap("exclamationmark.triangle.fill", 20, QColor(255, 59, 48)));
  bannerRow->addWidget(warning);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* headline = new QLabel("Model failed to load", banner_);
  headline->setObjectName("failureHeadline");
  QFont bold = headline->font();
  bold.setWeight(QFont::DemiBold);
  headline->setFont(bold);
  texts->addWidget(headline);
  message_ = new QLabel(banner_);
  message_->setObjectName("failureMessage");
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  views::setTextColour(*message_, TamselTheme::text2().resolve(*this));
  texts->addWidget(message_);
  bannerRow->addLayout(texts, 1);
  auto* retry = new QPushButton("Retry", banner_);
  retry->setObjectName("retry");
  // Without a model the way to one: Settings → Pack and mods at "Download a model".
  connect(retry, &QPushButton::clicked, this, [this] {
    if (state_.modelStatus().missing()) state_.openSetting(std::string(modelDownloadItem));
    else state_.loadModelAtStartup();
  });
  bannerRow->addWidget(retry);
  column->addWidget(banner_);

  auto* tryIt = new QWidget;
  auto* tryColumn = new QVBoxLayout(tryIt);
  tryColumn->setContentsMargins(0, 0, 0, 0);
  tryColumn->setSpacing(10);
  tryField_ = new QPlainTextEdit(tryIt);
  tryField_->setObjectName("tryField");
  tryField_->setTabChangesFocus(true);  // a field to dictate into, in a form Tab walks
  tryField_->setFixedHeight(52);
  tryField_->setFrameShape(QFrame::NoFrame);
  tryField_->viewport()->setAutoFillBackground(false);
  tryField_->installEventFilter(this);
  placeholder_ = new QLabel(placeholder, tryField_);
  placeholder_->setObjectName("placeholder");
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  views::setTextColour(*placeholder_, TamselTheme::text3().resolve(*this));
  placeholder_->move(4 + tryField_->document()->documentMargin(), 2 + tryField_->document()->documentMargin());
  placeholder_->adjustSize();
  connect(tryField_, &QPlainTextEdit::textChanged, this, [this] { updatePlaceholder(); });
  tryColumn->addWidget(tryField_);

  auto* stats = new QHBoxLayout;
  stats->setSpacing(12);
  rows_[0] = new StatRow("CPU", 100, "%", {60, 85});
  rows_[1] = new StatRow("RAM", 16384, "MB", {4096, 10240});
  rows_[2] = new StatRow("GPU", 100, "%", {60, 85});
  rows_[3] = new StatRow("VRAM", 16384, "MB", {8192, 14336});
  stats->addWidget(new StatTile(rows_[0], rows_[1]), 1);
  stats->addWidget(new StatTile(rows_[2], rows_[3]), 1);
  tryColumn->addLayout(stats);
  column->addWidget(new SettingsCard("Try it out", tryIt));
  column->addStretch(1);


  observer_ = state_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::modelStatus) showBanner();
  });
  showBanner();
  updatePlaceholder();
}

TranscriptionSettingsView::~TranscriptionSettingsView() {
  ticker_.stop();
  state_.changes().remove(observer_);
}

void TranscriptionSettingsView::showBanner() {
  const ModelStatus& status = state_.modelStatus();
  const bool failed = status.kind == ModelStatus::Kind::error;
  const bool missing = status.missing();
  message_->setText(missing  ? QString::fromUtf8("Download it in Settings → Pack and mods, or use a model folder there.")
                    : failed ? QString::fromStdString(status.message)
                             : QString());
  banner_->findChild<QLabel*>("failureHeadline")
      ->setText(missing ? QString::fromStdString(std::string(RuntimeModelState::missingText)) : QString("Model failed to load"));
  banner_->findChild<QPushButton*>("retry")->setText(missing ? QString::fromUtf8("Download a model…") : QString("Retry"));
  banner_->setVisible(failed);
}

void TranscriptionSettingsView::updatePlaceholder() {
  placeholder_->setVisible(tryField_->document()->isEmpty() && !tryField_->hasFocus());
}

bool TranscriptionSettingsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tryField_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // After the editor has taken or lost the focus.
    const bool handled = QScrollArea::eventFilter(watched, event);
    placeholder_->setVisible(tryField_->document()->isEmpty() && event->type() == QEvent::FocusOut);
    return handled;
  }
  return QScrollArea::eventFilter(watched, event);
}

void TranscriptionSettingsView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  if (ticker_.running()) return;
  updateStats();
  ticker_.start([this] { updateStats(); });
}

void TranscriptionSettingsView::hideEvent(QHideEvent* event) {
  QScrollArea::hideEvent(event);
  ticker_.stop();
}

void TranscriptionSettingsView::updateStats() {
  // Nothing feeds the four values here: the rows keep their absent form.
  ++refreshes_;
  rows_[0]->setValue(cpuPercent_);
  rows_[1]->setValue(ramMB_);
  rows_[2]->setValue(gpuPercent_);
  rows_[3]->setValue(vramMB_);
}

}  // namespace tamsel::app::settings_pages
