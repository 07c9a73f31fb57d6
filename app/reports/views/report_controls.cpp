#include "app/reports/views/report_controls.h"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/reports/views/report_paint.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "common/linux_keys.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::reports_views {

using views::Ov;

// KeyHint ---------------------------------------------------------------------------------------

KeyHint::KeyHint(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setFont(systemFont(11, QFont::DemiBold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

QSize KeyHint::sizeHint() const {
  const double width = std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)) + 8;
  return {static_cast<int>(std::max(18.0, width)), 18};
}

void KeyHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity);
  const QColor ink = palette().color(foregroundRole());
  strokeInside(painter, QRectF(rect()), 4, ink, 1);
  painter.setPen(ink);
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

// BigKeycap -------------------------------------------------------------------------------------

BigKeycap::BigKeycap(common::DictationKey key, bool down, QWidget* parent) : QWidget(parent), key_(key), down_(down) {
  setFixedSize(sizeHint());
  setAccessibleName(QString("Hold %1 to dictate").arg(QString::fromUtf8(common::name(key).data(), static_cast<int>(common::name(key).size()))));
}

void BigKeycap::setDown(bool down) {
  if (down == down_) return;
  down_ = down;
  update();
}

QString BigKeycap::caption(common::DictationKey key) {
  namespace Keys = common::LinuxKeys;
  const auto text = [](std::string_view word) { return QString::fromUtf8(word.data(), static_cast<int>(word.size())); };
  switch (key) {
    case common::DictationKey::rightOption: return text(Keys::altGr);
    case common::DictationKey::rightCommand: return text(Keys::super);
    case common::DictationKey::leftControl: return text(Keys::ctrl);
    case common::DictationKey::function: return "fn";
  }
  return {};
}

QColor BigKeycap::faceColour() const { return (down_ ? Ov::inkSolid() : Ov::sheet()).resolve(*this); }
QColor BigKeycap::contentColour() const { return (down_ ? Ov::onInk() : Ov::secondary()).resolve(*this); }
QColor BigKeycap::shadowColour() const { return Ov::ink(down_ ? 0 : 0.2).resolve(*this); }

void BigKeycap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF face(0, faceTop(), 64, 54);
  // A hard shadow: the face's shape 2 points lower, drawn first.
  fillRounded(painter, face.translated(0, 2), 9, shadowColour());
  fillRounded(painter, face, 9, faceColour());
  strokeInside(painter, face, 9, Ov::ink(down_ ? 0 : 0.2).resolve(*this), 0.5);
  const QRectF content = face.adjusted(9, 7, -9, -7);
  const QColor ink = contentColour();
  painter.setPen(ink);
  painter.setFont(systemFont(13));
  painter.drawText(content, Qt::AlignBottom | Qt::AlignLeft, caption(key_));
}

// PrimaryButton ---------------------------------------------------------------------------------

PrimaryButton::PrimaryButton(QString title, bool enabled, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
  setFont(systemFont(14, QFont::DemiBold));
  setFixedHeight(40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set(std::move(title), enabled);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void PrimaryButton::set(QString title, bool enabled) {
  setText(title);
  setAccessibleName(title);
  setEnabled(enabled);
  update();
}

QColor PrimaryButton::fillColour() const { return (isEnabled() ? Ov::inkSolid() : Ov::ink(0.08)).resolve(*this); }
QColor PrimaryButton::textColour() const { return (isEnabled() ? Ov::onInk() : Ov::ink(0.35)).resolve(*this); }

void PrimaryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Focused, the ink fill steps in from a ring on the window's colour: a ring on the ink itself
  // would not show.
  const bool ringed = platform::ui::showsFocusRing(*this);
  const double inset = ringed ? platform::ui::PaddedStyle::ringWidth + 1 : 0;
  fillRounded(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset), 9 - inset / 2, fillColour());
  painter.setPen(textColour());
  painter.drawText(rect(), Qt::AlignCenter, text());
  platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 9);
}

// OfferBox --------------------------------------------------------------------------------------

namespace {

class OfferButton : public QAbstractButton {
 public:
  OfferButton(const QString& title, bool filled, QWidget* parent) : QAbstractButton(parent), filled_(filled) {
    setText(title);
    setAccessibleName(title);
    setFont(systemFont(13, QFont::DemiBold));
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 22, 28};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (filled_) fillRounded(painter, box, 7, Ov::inkSolid().resolve(*this));
    strokeInside(painter, box, 7, Ov::ink(filled_ ? 0 : 0.3).resolve(*this), 1);
    painter.setPen((filled_ ? Ov::onInk() : Ov::inkSolid()).resolve(*this));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool filled_;
};

}  // namespace

OfferBox::OfferBox(QString text, std::optional<QString> action, bool filled, std::function<void()> perform, QWidget* parent)
    : QWidget(parent) {
  setObjectName("offerBox");
  setMinimumHeight(48);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  label_ = new QLabel(text, this);
  label_->setObjectName("offerText");
  label_->setTextFormat(Qt::RichText);
  label_->setFont(views::TamselFont::ctFont(14.5, 400));
  // A sentence longer than the room beside the button wraps rather than running under it.
  platform::ui::keepLinesTall(*label_);
  // Wide, and still giving its height for a width (a plain policy would drop that and the box
  // would stay one line high).
  QSizePolicy wide(QSizePolicy::Expanding, QSizePolicy::Preferred);
  wide.setHeightForWidth(true);
  label_->setSizePolicy(wide);
  row->addWidget(label_, 1);
  if (action) {
    button_ = new OfferButton(*action, filled, this);
    button_->setObjectName("offerButton");
    connect(button_, &QAbstractButton::clicked, this, [perform = std::move(perform)] {
      if (perform) perform();
    });
    row->addWidget(button_, 0, Qt::AlignVCenter);
  }
}

void OfferBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 9, Ov::ink(0.05).resolve(*this));
}

QString emphasised(const QString& name, QFont::Weight weight) {
  return QString("<span style=\"font-weight:%1\">%2</span>").arg(static_cast<int>(weight)).arg(name.toHtmlEscaped());
}

}  // namespace tamsel::app::reports_views
