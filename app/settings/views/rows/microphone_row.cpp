#include "app/settings/views/rows/microphone_row.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/views/match_text.h"
#include "app/settings/views/rows/device_icon.h"
#include "app/settings/views/rows/microphone_drop.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"

namespace tamsel::app {

using views::Ov;

namespace {

void styleText(QWidget& widget, double points, QFont::Weight weight, const QColor& colour) {
  QFont font = widget.font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  widget.setFont(font);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  widget.setPalette(palette);
}

void fade(QWidget& widget, double opacity) {
  if (opacity >= 1) return;
  auto* effect = new QGraphicsOpacityEffect(&widget);
  effect->setOpacity(opacity);
  widget.setGraphicsEffect(effect);
}

// The number box: the priority number, or a check box.
class NumberButton : public QAbstractButton {
 public:
  NumberButton(std::function<MicrophoneRow::NumberBox()> shown, int number, QWidget* parent)
      : QAbstractButton(parent), shown_(std::move(shown)), number_(number) {
    setObjectName("microphoneNumber");
    setFixedSize(18, 24);
    setFocusPolicy(Qt::NoFocus);
    setToolTip("Select, to act on several at once");
    QFont digits = font();
    digits.setPointSizeF(13);
    digits.setWeight(QFont::DemiBold);
    setFont(digits);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto shown = shown_();
    if (shown == MicrophoneRow::NumberBox::number) {
      painter.setPen(Ov::secondary().resolve(*this));
      painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, QString::number(number_));
      return;
    }
    if (shown == MicrophoneRow::NumberBox::empty) return;
    const bool checked = shown == MicrophoneRow::NumberBox::checked;
    const int side = 16;
    const QPixmap box = platform::ui::symbolPixmap(checked ? "checkmark.square.fill" : "square", side,
                                                   (checked ? Ov::accentDeep() : Ov::ink(0.5)).resolve(*this),
                                                   devicePixelRatioF());
    painter.drawPixmap(QPointF(width() - side, (height() - side) / 2.0), box);
  }

 private:
  std::function<MicrophoneRow::NumberBox()> shown_;
  int number_;
};

// A shape filled with one palette colour: the device tile (7-point corners) and the "In use" dot.
class Filled : public QWidget {
 public:
  Filled(const platform::ui::DynamicColor& colour, double radius, QSize size, QWidget* parent)
      : QWidget(parent), colour_(colour), radius_(radius) {
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_.resolve(*this));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  platform::ui::DynamicColor colour_;
  double radius_;
};

// The device icon on its 26-point tile.
QWidget* deviceTile(const capture::InputDeviceInfo& device, QWidget* parent) {
  auto* tile = new Filled(Ov::ink(0.07), 7, QSize(26, 26), parent);
  tile->setObjectName("microphoneTile");
  auto* layout = new QHBoxLayout(tile);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new DeviceIcon(device, tile);
  styleText(*icon, 13, QFont::Normal, Ov::ink(0.7).resolve(*tile));
  layout->addWidget(icon, 0, Qt::AlignCenter);
  return tile;
}

// The accent dot before "In use".
QWidget* dot(QWidget* parent) {
  auto* shown = new Filled(Ov::accentDeep(), 3, QSize(6, 6), parent);
  shown->setObjectName("inUseDot");
  return shown;
}

bool acceptsText(QDropEvent& event) { return event.mimeData() != nullptr && event.mimeData()->hasText(); }

}  // namespace

std::optional<std::string> MicrophoneRow::tag(const capture::InputDeviceInfo& device) {
  using capture::AudioTransport;
  if (device.transport == AudioTransport::continuityCamera) return "Continuity";
  if (device.modelUID && device.modelUID->find("iPhone") != std::string::npos) return "Continuity";
  if (device.transport == AudioTransport::virtualDevice || device.transport == AudioTransport::aggregate) return "Virtual";
  if (device.transport == AudioTransport::bluetooth) return "Bluetooth";
  return std::nullopt;
}

MicrophoneRow::MicrophoneRow(MicrophoneRowContext context, capture::InputDeviceInfo device, bool isOnline, int index,
                             bool retired, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), device_(std::move(device)), isOnline_(isOnline), index_(index),
      retired_(retired) {
  setObjectName("microphoneRow");
  setAcceptDrops(true);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 2, 0, 2);
  auto* content = new QWidget(this);
  content->setObjectName("microphoneContent");
  outer->addWidget(content);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(11);

  // 1. The number box.
  if (retired_) {
    auto* blank = new QWidget(content);
    blank->setFixedSize(18, 24);
    row->addWidget(blank);
  } else {
    number_ = new NumberButton([this] { return numberBox(); }, index_ + 1, content);
    number_->installEventFilter(this);
    QObject::connect(number_, &QAbstractButton::clicked, this, [this] { context_.selection.toggle(device_.uid); });
    row->addWidget(number_);
  }
  // 2. The device tile.
  QWidget* tile = deviceTile(device_, content);
  fade(*tile, retired_ ? 0.4 : !isOnline_ ? 0.55 : 1.0);
  row->addWidget(tile, 0, Qt::AlignVCenter);

  // 3. The text column.
  const bool inUse = context_.appState.activeInputDeviceUID() == device_.uid;
  auto* column = new QWidget(content);
  column->setObjectName("microphoneText");
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  auto* name = new MatchText(device_.name, column);
  name->setObjectName("microphoneName");
  // A row not connected or retired is quieter, but stays read: its name takes the secondary ink (the
  // faintest that keeps 4.5:1) and only its tile fades; an opacity over the text would fall below.
  const bool quietRow = !isOnline_ || retired_;
  const QColor quiet = Ov::secondary().resolve(*this);
  styleText(*name, 14, inUse ? QFont::DemiBold : QFont::Normal,
            quietRow ? quiet : palette().color(QPalette::WindowText));
  first->addWidget(name);
  if (auto shownTag = tag(device_)) {
    auto* label = new MatchText(*shownTag, column);
    label->setObjectName("microphoneTag");
    styleText(*label, 11, QFont::Medium, Ov::ink(0.7).resolve(*this));
    const QColor fill = Ov::ink(0.08).resolve(*this);
    label->setStyleSheet(QString("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 8px; padding: 1px 6px; }")
                             .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alphaF()));
    first->addWidget(label, 0);
  }
  first->addStretch(1);
  lines->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(5);
  auto* maker = new MatchText(device_.manufacturer.value_or(""), column);
  maker->setObjectName("microphoneManufacturer");
  styleText(*maker, 12, QFont::Normal, quiet);
  second->addWidget(maker);
  const auto status = [&](const char* text, const QColor& colour, const char* objectName) {
    auto* label = new QLabel(text, column);
    label->setObjectName(objectName);
    styleText(*label, 12, QFont::Normal, colour);
    second->addWidget(label);
  };
  if (inUse) {
    status("·", quiet, "microphoneSeparator");
    second->addWidget(dot(column), 0, Qt::AlignVCenter);
    status("In use", Ov::accentInk().resolve(*this), "microphoneInUse");  // accentDeep read 2.7:1 on the dark card
  } else if (!isOnline_) {
    status("· Not connected", quiet, "microphoneNotConnected");
  }
  second->addStretch(1);
  lines->addLayout(second);
  row->addWidget(column, 1);

  // 5. The channel slot.
  auto* slot = new QWidget(content);
  slot->setFixedSize(104, 24);
  auto* slotLayout = new QHBoxLayout(slot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  slotLayout->addStretch(1);
  const int channels = context_.channels ? context_.channels(device_.uid) : 0;
  if (channels >= 2 && !retired_) {
    const int chosen = context_.appState.inputChannel(device_.uid).value_or(1);
    input_ = new QPushButton(QString("Input %1\u2026").arg(chosen), slot);
    input_->setObjectName("microphoneInput");
    input_->setToolTip(QString::fromStdString("Which input of " + device_.name + " your microphone is plugged into"));
    QObject::connect(input_, &QPushButton::clicked, this, [this, channels] {
      if (context_.chooseInput) context_.chooseInput(*this, device_, channels);
    });
    slotLayout->addWidget(input_);
  }
  row->addWidget(slot);

  // 6. The keep-open bolt.
  if (retired_) {
    auto* blank = new QWidget(content);
    blank->setFixedSize(20, 24);
    row->addWidget(blank);
  } else {
    bolt_ = new QToolButton(content);
    bolt_->setObjectName("microphoneKeepOpen");
    bolt_->setAutoRaise(true);
    bolt_->setFixedSize(20, 24);
    bolt_->setFocusPolicy(Qt::NoFocus);
    platform::ui::markDrawnGraphic(*bolt_);  // the icon is the whole button
    bolt_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    const bool open = keepsOpen();
    bolt_->setIconSize(QSize(14, 14));
    bolt_->setIcon(QIcon(platform::ui::symbolPixmap(open ? "bolt.fill" : "bolt", 14,
                                                    // The secondary ink: at 0.35 the icon stood 2:1 on the row.
                                                    (open ? Ov::accentDeep() : Ov::ink(0.65)).resolve(*this),
                                                    devicePixelRatioF())));
    bolt_->setToolTip(open ? "Kept open for instant dictation while it's the one in use; the desktop shows that "
                             "the microphone is in use meanwhile. Click to stop."
                           : "Keep it open for instant dictation while it's the one in use (the desktop shows that "
                             "the microphone is in use meanwhile).");
    QObject::connect(bolt_, &QToolButton::clicked, this, [this] { context_.appState.toggleDeviceWarmPolicy(device_.uid); });
    row->addWidget(bolt_);
  }
  selectionObserver_ = context_.selection.changes().observe([this](int) { refreshNumber(); });
}

MicrophoneRow::~MicrophoneRow() { context_.selection.changes().remove(selectionObserver_); }

bool MicrophoneRow::keepsOpen() const {
  const auto& policy = context_.appState.deviceWarmPolicy();
  const auto found = policy.find(device_.uid);
  return found != policy.end() && found->second;
}

MicrophoneRow::NumberBox MicrophoneRow::numberBox() const {
  if (retired_) return NumberBox::empty;
  if (context_.selection.uids().contains(device_.uid)) return NumberBox::checked;
  if (hoveringNumber_ || !context_.selection.uids().empty()) return NumberBox::unchecked;
  return NumberBox::number;
}

void MicrophoneRow::setHoveringNumber(bool hovering) {
  if (hoveringNumber_ == hovering) return;
  hoveringNumber_ = hovering;
  refreshNumber();
}

void MicrophoneRow::refreshNumber() {
  if (number_ != nullptr) number_->update();
}

bool MicrophoneRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == number_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
    setHoveringNumber(event->type() == QEvent::Enter);
  return QWidget::eventFilter(watched, event);
}

void MicrophoneRow::paintEvent(QPaintEvent*) {
  if (!dropTarget_) return;
  // The drop line along the top: the dragged microphone takes this row's place.
  QPainter painter(this);
  painter.fillRect(QRectF(0, 0, width(), 2), Ov::accent().resolve(*this));
}

void MicrophoneRow::mousePressEvent(QMouseEvent* event) {
  pressedAt_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void MicrophoneRow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
    return;
  auto* drag = new QDrag(this);
  auto* payload = new QMimeData;
  payload->setText(QString::fromStdString(device_.uid));
  drag->setMimeData(payload);
  drag->setPixmap(grab());
  drag->exec(Qt::MoveAction);
}

void MicrophoneRow::dragEnterEvent(QDragEnterEvent* event) {
  if (!acceptsText(*event)) return event->ignore();
  event->acceptProposedAction();
  dropTarget_ = true;
  update();
}

void MicrophoneRow::dragLeaveEvent(QDragLeaveEvent*) {
  dropTarget_ = false;
  update();
}

void MicrophoneRow::dropEvent(QDropEvent* event) {
  dropTarget_ = false;
  update();
  if (!acceptsText(*event)) return event->ignore();
  event->acceptProposedAction();
  const std::string uid = event->mimeData()->text().toStdString();
  platform::Clock& clock = context_.clock;
  const auto t0 = clock.now();
  const std::optional<std::string> target = retired_ ? std::nullopt : std::optional(device_.uid);
  // The drop may rebuild the list and with it this row: nothing below touches `this`.
  auto log = context_.textLog;
  platform::MainQueue& main = context_.main;
  MicrophoneDrop::drop(uid, target, context_.appState, context_.selection);
  const auto t1 = clock.now();
  main.async([&clock, t0, t1, log] {
    const auto ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
    char line[128];
    std::snprintf(line, sizeof line, "SETTINGS: drop: reorder %.0f ms, main thread free after %.0f ms", ms(t1 - t0),
                  ms(clock.now() - t0));
    if (log) log(line);
  });
}

GraveyardDropRow::GraveyardDropRow(AppState& appState, MicrophoneSelection& selection, QWidget* parent)
    : QWidget(parent), appState_(appState), selection_(selection) {
  setObjectName("graveyardDropRow");
  setAcceptDrops(true);
  platform::ui::markDrawnEdge(*this);  // the drop place's dashed frame is what a user aims for
  setMinimumHeight(36);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);
  arrow_ = new QLabel(this);
  label_ = new QLabel(text, this);
  row->addWidget(arrow_);
  row->addWidget(label_);
  row->addStretch(1);
  setTargeted(false);
}

void GraveyardDropRow::setTargeted(bool targeted) {
  targeted_ = targeted;
  const QColor colour = (targeted ? Ov::ink(0.85) : Ov::secondary()).resolve(*this);
  styleText(*label_, 13, QFont::Normal, colour);
  arrow_->setPixmap(platform::ui::symbolPixmap("arrow.down.to.line", 14, colour, devicePixelRatioF()));
  update();
}

void GraveyardDropRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The control's edge colour (ink at 0.18 stood 1.45:1, 1.77:1 dark): a frame a drag aims for.
  QPen dashed(targeted_ ? Ov::accent().resolve(*this) : platform::ui::PaddedStyle::edgeColour(palette()), 1);
  dashed.setDashPattern({4, 3});
  painter.setPen(dashed);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void GraveyardDropRow::dragEnterEvent(QDragEnterEvent* event) {
  if (!acceptsText(*event)) return event->ignore();
  event->acceptProposedAction();
  setTargeted(true);
}

void GraveyardDropRow::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void GraveyardDropRow::dropEvent(QDropEvent* event) {
  setTargeted(false);
  if (!acceptsText(*event)) return event->ignore();
  event->acceptProposedAction();
  MicrophoneDrop::drop(event->mimeData()->text().toStdString(), std::nullopt, appState_, selection_);
}

}  // namespace tamsel::app
