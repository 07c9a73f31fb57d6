#include "player/browse/detail_header.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/artwork.h"
#include "player/browse/detail_facts.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

namespace {
constexpr int logoWidth = 360, logoHeight = 110;
}

std::optional<std::string> Header::backdropURL(const BrowseEnvironment& env, const JellyfinItem& item) {
  if (!env.jellyfin) return std::nullopt;
  return env.jellyfin->imageURL(item, JellyfinSessionCalls::ImageKind::backdrop, 1920);
}

std::optional<std::string> Header::logoURL(const BrowseEnvironment& env, const JellyfinItem& item) {
  if (!env.jellyfin) return std::nullopt;  // only the item's own logo, never its series'
  return env.jellyfin->imageURL(item, JellyfinSessionCalls::ImageKind::logo, 600);
}

Header::Header(const BrowseEnvironment& env, const JellyfinItem& item, QWidget* parent) : QWidget(parent) {
  setObjectName("header");
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(standardPadding, standardPadding, standardPadding, standardPadding);
  layout->setSpacing(6);
  layout->addStretch();
  title_ = new QLabel(QString::fromStdString(headerTitle(item)));
  title_->setObjectName("title");
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(styleFont(TextStyle::largeTitle, QFont::Bold));
  title_->setMaximumHeight(logoHeight);
  setTextColour(*title_, brand::text());
  layout->addWidget(title_);
  logo_ = new QLabel;
  logo_->setObjectName("logo");
  logo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  logo_->hide();
  layout->addWidget(logo_);
  facts_ = new QLabel(QString::fromStdString(headerFacts(item, env.library)));
  facts_->setObjectName("facts");
  facts_->setTextFormat(Qt::PlainText);
  facts_->setFont(styleFont(TextStyle::callout));
  setTextColour(*facts_, brand::textSecondary());
  layout->addWidget(facts_);

  loadArtwork(env, backdropURL(env, item), *this, [this](QImage image) {
    backdrop_ = std::move(image);
    update();
  });
  loadArtwork(env, logoURL(env, item), *this, [this](QImage image) {
    const QImage fitted = image.scaled(logoWidth, logoHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo_->setPixmap(QPixmap::fromImage(fitted));
    logo_->setFixedSize(fitted.size());
    title_->hide();
    logo_->show();
  });
}

void Header::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF area = rect();
  painter.fillRect(area, brand::ink());
  painter.setClipRect(area);
  drawFilling(painter, backdrop_, area);
  QLinearGradient shade(0, area.height() / 2, 0, area.height());
  shade.setColorAt(0, Qt::transparent);
  // The facts line lies on ink at 0.8 at least: its secondary colour reads 4.5:1 there over any
  // backdrop, a white one too (the plain shade left it at 4.46:1 over a yellow one).
  const double half = area.height() / 2, facts = (facts_->y() - half) / half;
  if (facts > 0 && facts < 1 && 0.9 * facts < 0.8) shade.setColorAt(facts, brand::withOpacity(brand::ink(), 0.8));
  shade.setColorAt(1, brand::withOpacity(brand::ink(), 0.9));
  painter.fillRect(QRectF(0, area.height() / 2, area.width(), area.height() / 2), shade);
}

}  // namespace tamsel::player::browse
