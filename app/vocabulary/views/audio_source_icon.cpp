#include "app/vocabulary/views/audio_source_icon.h"

#include <QCoreApplication>
#include <QPainter>

#include "app/views/kit/palette.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::vocabulary {

using views::Ov;

AudioSourceIcon::AudioSourceIcon(WordVoiceState state, double size, QWidget* parent)
    : QWidget(parent), state_(state), size_(size) {
  setObjectName("audioSourceIcon");
  setFixedSize(frame, frame);
  setToolTip(label(state));
  setAccessibleName(label(state));
}

std::string AudioSourceIcon::symbol(WordVoiceState state) {
  switch (state) {
    case WordVoiceState::recorded: return "mic";
    case WordVoiceState::generated:
    case WordVoiceState::clone: return "sparkles";
    case WordVoiceState::none:
    case WordVoiceState::needsReview: break;
  }
  return "circle.dashed";
}

QString AudioSourceIcon::label(WordVoiceState state) {
  switch (state) {
    case WordVoiceState::recorded: return QCoreApplication::translate("AudioSourceIcon", "Your recording");
    case WordVoiceState::generated:
    case WordVoiceState::clone: return QCoreApplication::translate("AudioSourceIcon", "The espeak-ng voice");
    case WordVoiceState::none:
    case WordVoiceState::needsReview: break;
  }
  return QCoreApplication::translate("AudioSourceIcon", "No audio");
}

void AudioSourceIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor colour = (state_ == WordVoiceState::recorded ? Ov::accentDeep() : Ov::ink(0.55)).resolve(*this);
  const int side = static_cast<int>(size_ + 0.5);
  const QPixmap pixmap = platform::ui::symbolPixmap(symbol(state_), side, colour, devicePixelRatioF());
  painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), pixmap);
}

DashedLine::DashedLine(QWidget* parent) : QWidget(parent) {
  setObjectName("dashedLine");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void DashedLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(Ov::ink(0.25).resolve(*this), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  pen.setDashPattern({4 / 1.5, 3 / 1.5});  // in pen widths: 4 points on, 3 off
  painter.setPen(pen);
  const double y = height() / 2.0;
  painter.drawLine(QPointF(0, y), QPointF(width(), y));
}

}  // namespace tamsel::app::vocabulary
