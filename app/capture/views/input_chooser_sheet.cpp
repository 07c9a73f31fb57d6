#include "app/capture/views/input_chooser_sheet.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/capture/views/channel_bar.h"
#include "app/capture/channel_meter.h"
#include "app/views/kit/palette.h"
#include "app/state/app_state.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::capture_views {

using views::TamselTheme;
using views::Ov;

namespace {

QLabel* label(QWidget* parent, const QString& text, int points, QFont::Weight weight, const char* name) {
  auto* shown = new QLabel(text, parent);
  shown->setObjectName(name);
  QFont font = shown->font();
  font.setPixelSize(points);  // the layout's points are pixels at scale 1
  font.setWeight(weight);
  shown->setFont(font);
  shown->setAttribute(Qt::WA_TransparentForMouseEvents);
  return shown;
}

void colour(QLabel& text, const platform::ui::DynamicColor& colour) {
  QPalette palette = text.palette();
  palette.setColor(QPalette::WindowText, colour.resolve(text));
  text.setPalette(palette);
}

}  // namespace

QString InputChooserSheet::levelText(float db) {
  if (db <= -89) return QStringLiteral("\u2212\u221E");
  return QString::asprintf("%.0f", static_cast<double>(db)).replace('-', QChar(0x2212));
}

InputChooserSheet::Row::Row(int input, QWidget* parent) : QAbstractButton(parent), input_(input) {
  setObjectName(QString("inputRow%1").arg(input));
  setFixedHeight(40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(12, 0, 12, 0);
  auto* content = new QWidget(this);
  content->setAttribute(Qt::WA_TransparentForMouseEvents);
  outer->addWidget(content);
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  icon_ = label(content, {}, 15, QFont::Normal, "inputMark");
  label_ = label(content, QString("Input %1").arg(input), 14, QFont::Normal, "inputLabel");
  label_->setFixedWidth(64);
  silentText_ = label(content, "Silent", 12, QFont::Normal, "silentText");
  colour(*silentText_, Ov::secondary());
  bar_ = new ChannelBar(unmeasured, content);
  bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  levelText_ = label(content, {}, 12, QFont::Normal, "levelText");
  levelText_->setFixedWidth(34);
  levelText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  colour(*levelText_, Ov::secondary());
  layout->addWidget(icon_);
  layout->addWidget(label_);
  layout->addWidget(silentText_, 1);
  layout->addWidget(bar_, 1);
  layout->addWidget(levelText_);
  present(false, std::nullopt);
}

QString InputChooserSheet::Row::levelText() const { return levelText_->text(); }

void InputChooserSheet::Row::present(bool selected, std::optional<float> level) {
  selected_ = selected;
  level_ = level.value_or(unmeasured);
  silent_ = isSilent(level);
  const int side = 18;
  const QColor mark = selected ? Ov::accentDeep().resolve(*this) : Ov::ink(0.45).resolve(*this);
  icon_->setPixmap(platform::ui::symbolPixmap(selected ? "largecircle.fill.circle" : "circle", side, mark,
                                              devicePixelRatioF()));
  icon_->setProperty("symbol", selected ? "largecircle.fill.circle" : "circle");
  QFont font = label_->font();
  font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
  label_->setFont(font);
  colour(*label_, dimmed() ? Ov::secondary() : Ov::inkSolid());
  silentText_->setVisible(silent_);
  bar_->setVisible(!silent_);
  levelText_->setVisible(!silent_);
  bar_->setDb(level_);
  levelText_->setText(InputChooserSheet::levelText(level_));
  update();
}

void InputChooserSheet::Row::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = selected_ ? Ov::accent().resolve(*this) : Ov::ink(0.04).resolve(*this);
  if (selected_) fill.setAlphaF(0.14f);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 9, 9);
  platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 9);  // Tab reaches it, Space chooses it
}

InputChooserSheet::InputChooserSheet(AppState& appState, capture::InputDeviceInfo device, int channels,
                                     std::shared_ptr<capture::ChannelMeter> meter, std::function<void()> done,
                                     QWidget* parent)
    : QWidget(parent),
      appState_(appState),
      device_(std::move(device)),
      meter_(std::move(meter)),
      doneAction_(std::move(done)) {
  setObjectName("inputChooserSheet");
  setFixedWidth(440);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  auto* title = label(this, "Which input is your microphone on?", 17, QFont::DemiBold, "sheetTitle");
  title->setWordWrap(true);
  layout->addWidget(title);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(6);
  for (int n = 1; n <= std::max(channels, 1); ++n) {
    auto* row = new Row(n, this);
    QObject::connect(row, &QAbstractButton::clicked, this,
                     [this, n] { appState_.setInputChannel(n, device_.uid); });
    rows->addWidget(row);
    rows_.push_back(row);
  }
  layout->addLayout(rows);
  problem_ = label(this, {}, 12, QFont::Normal, "meterProblem");
  problem_->setWordWrap(true);
  colour(*problem_, TamselTheme::danger());
  layout->addWidget(problem_);
  auto* footer = new QHBoxLayout;
  auto* unit = label(this, "dBFS", 11, QFont::Normal, "dbfs");
  colour(*unit, Ov::secondary());
  footer->addWidget(unit);
  footer->addStretch(1);
  done_ = new QPushButton("Done", this);
  done_->setObjectName("doneButton");
  done_->setDefault(true);
  QObject::connect(done_, &QPushButton::clicked, this, [this] { if (doneAction_) doneAction_(); });
  footer->addWidget(done_);
  layout->addLayout(footer);
  layout->addStretch(1);

  meter_->setChanged([this] { refresh(); });
  observation_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::inputChannelRevision) refresh();
  });
  refresh();
}

InputChooserSheet::~InputChooserSheet() {
  appState_.changes().remove(observation_);
  meter_->setChanged({});
  meter_->stop();
}

void InputChooserSheet::refresh() {
  const int chosen = appState_.inputChannel(device_.uid).value_or(1);
  const auto& levels = meter_->levels();
  for (Row* row : rows_) {
    const auto index = static_cast<std::size_t>(row->input() - 1);
    row->present(row->input() == chosen, index < levels.size() ? std::optional(levels[index]) : std::nullopt);
  }
  const auto& problem = meter_->problem();
  problem_->setText(problem ? QString::fromStdString(*problem) : QString());
  problem_->setVisible(problem.has_value());
}

void InputChooserSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  meter_->start(device_.uid, device_.name);
  refresh();
}

void InputChooserSheet::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  meter_->stop();
}

void InputChooserSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamsel::app::capture_views
