#include "player/browse/progress_marks.h"

#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "platform/ui/symbols.h"
#include "player/brand/brand.h"

namespace tamsel::player::browse {

bool playedBadgeShows(const JellyfinItem& item) { return item.userData && item.userData->played.value_or(false); }

std::optional<double> progressPercent(const JellyfinItem& item) {
  if (!item.userData || !item.userData->playedPercentage) return std::nullopt;
  if (*item.userData->playedPercentage <= 0 || item.userData->played.value_or(false)) return std::nullopt;
  return item.userData->playedPercentage;
}

namespace {
constexpr int badgePadding = 6;
}

PlayedBadge::PlayedBadge(const JellyfinItem& item, QWidget* parent) : QWidget(parent) {
  setObjectName("playedBadge");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!playedBadgeShows(item)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    hide();  // stays hidden when its parent shows
  }
}

QSize PlayedBadge::sizeHint() const {
  const int side = fontInfo().pixelSize() + 2 * badgePadding;
  return {side, side};
}

void PlayedBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc = QRectF(rect()).adjusted(badgePadding, badgePadding, -badgePadding, -badgePadding);
  painter.setPen(Qt::NoPen);
  painter.setBrush(brand::honey());
  painter.drawEllipse(disc);
  QPen check(brand::withOpacity(brand::ink(), 0.7), std::max(1.5, disc.width() * 0.12), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
  painter.setPen(check);
  painter.setBrush(Qt::NoBrush);
  const auto at = [&](double x, double y) { return QPointF(disc.left() + x * disc.width(), disc.top() + y * disc.height()); };
  painter.drawPolyline(QPolygonF{at(0.28, 0.52), at(0.44, 0.68), at(0.72, 0.36)});
}

ProgressFill::ProgressFill(double percent, QWidget* parent) : QWidget(parent), percent_(percent) {
  setObjectName("progressFill");
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressFill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double radius = height / 2.0;
  painter.setBrush(brand::withOpacity(brand::ink(), 0.6));
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.setBrush(brand::honey());
  painter.drawRoundedRect(QRectF(0, 0, fillWidth(percent_, width()), height), radius, radius);
}

ProgressFill* makeProgressBar(const JellyfinItem& item, QWidget* parent) {
  const auto percent = progressPercent(item);
  return percent ? new ProgressFill(*percent, parent) : nullptr;
}

PlayShade::PlayShade(double strength, QWidget* parent) : QWidget(parent), strength_(strength) {
  setObjectName("playShade");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlayShade::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRadialGradient gradient(QRectF(rect()).center(), endRadius());
  gradient.setColorAt(0, brand::withOpacity(brand::ink(), strength_));
  gradient.setColorAt(0.5, brand::withOpacity(brand::ink(), 0.4 * strength_));
  gradient.setColorAt(1, Qt::transparent);
  painter.fillRect(rect(), gradient);
}

ResumeButtonFace::ResumeButtonFace(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setObjectName("resumeFace");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = static_cast<int>(std::lround(2.2 * size));
  setFixedSize(side, side);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(brand::withOpacity(brand::ink(), 0.55));
  shadow->setBlurRadius(0.3 * size);
  shadow->setOffset(0, 0.05 * size);
  setGraphicsEffect(shadow);
}

void ResumeButtonFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int symbol = static_cast<int>(std::lround(size_));
  const QPixmap face = platform::ui::symbolPixmap("play.fill", symbol, Qt::white);
  painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2, face);
}

}  // namespace tamsel::player::browse
