#include "player/root/search_tile.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/detail_facts.h"
#include "player/root/root_style.h"

namespace tamsel::player::root {

namespace {

// The 2:3 picture: the poster (else the title), or for a person a circle with the portrait or the
// initials.
class TilePicture : public QWidget {
 public:
  TilePicture(bool person, QString initials, QString title, QWidget* parent)
      : QWidget(parent), person_(person), initials_(std::move(initials)), title_(std::move(title)) {
    setObjectName("tilePicture");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 3 / 2; }
  QSize sizeHint() const override { return {132, 198}; }
  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  // Until a portrait has drawn, and for good when it cannot load (an empty circle said nothing).
  bool showsInitials() const { return person_ && image_.isNull(); }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void resizeEvent(QResizeEvent*) override { setFixedHeight(heightForWidth(width())); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(panel);
    painter.fillRect(rect(), brand::inkRaised());
    QRectF target = rect();
    if (person_) {
      const double side = std::min(width(), height()) - 20.0;
      target = QRectF((width() - side) / 2, (height() - side) / 2, side, side);
      QPainterPath circle;
      circle.addEllipse(target);
      painter.fillPath(circle, brand::inkLine());
      painter.setClipPath(circle, Qt::IntersectClip);
    }
    if (!image_.isNull()) {
      // Scaled to fill, centred.
      const QSizeF scaled = QSizeF(image_.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
      painter.drawImage(QRectF(target.center().x() - scaled.width() / 2, target.center().y() - scaled.height() / 2,
                               scaled.width(), scaled.height()),
                        image_);
    }
    if (showsInitials()) {
      painter.setPen(brand::textSecondary());
      painter.setFont(systemFont(textSize::title, QFont::DemiBold));
      painter.drawText(target, Qt::AlignCenter, initials_);
    } else if (!person_ && image_.isNull()) {
      // A poster that is missing or did not load: the title in its middle, as the library's cards.
      painter.setPen(brand::textTertiary());
      painter.setFont(systemFont(textSize::callout, QFont::DemiBold));
      const double inset = width() / 10.0;
      painter.drawText(target.adjusted(inset, inset, -inset, -inset), Qt::AlignCenter | Qt::TextWordWrap, title_);
    }
  }

 private:
  bool person_;
  QString initials_;
  QString title_;
  QImage image_;
};

}  // namespace

std::optional<std::string> tilePictureURL(const SearchResult& result, const JellyfinSession& session) {
  const auto& tags = result.item.imageTags;
  if (!tags) return std::nullopt;
  const auto primary = tags->find("Primary");
  if (primary == tags->end()) return std::nullopt;
  return session.client.url(requestPath({"Items", result.item.id, "Images", "Primary"}), {{"tag", primary->second}, {"maxWidth", "300"}});
}

SearchTile::SearchTile(SearchResult result, const JellyfinSession& session, const TileImages& images, QWidget* parent)
    : QWidget(parent), result_(std::move(result)) {
  setObjectName("searchTile");
  setAttribute(Qt::WA_TransparentForMouseEvents);  // the overlay's button takes the clicks
  const bool person = result_.kind == SearchKind::person;
  const auto url = tilePictureURL(result_, session);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* picture = new TilePicture(person, qs(browse::initials(result_.item.name.value_or(""))),
                                  qs(result_.item.name.value_or("")), this);
  column->addWidget(picture);
  auto* title = label(result_.item.name.value_or(""), "tileTitle", systemFont(textSize::callout, QFont::Medium), brand::text(), this);
  title->setWordWrap(true);
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);  // two lines at most
  title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(title);
  QFont small = systemFont(textSize::caption2, QFont::DemiBold);
  small.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  // "FILM · 2019 · WITH MIRA CASTELL" is wider than a tile: it wraps onto the lines it needs, whole.
  auto* kind = label(QString::fromStdString(result_.label).toUpper().toStdString(), "tileLabel", small,
                     person ? brand::honey() : brand::textSecondary(), this);
  kind->setWordWrap(true);
  kind->setMinimumWidth(1);  // the tile's width decides; the label wraps in it
  column->addWidget(kind);
  column->addStretch(1);
  if (url && images) {
    QPointer<TilePicture> target(picture);
    images(*url, [target](std::optional<QImage> image) {
      if (target && image) target->setImage(std::move(*image));
    });
  }
}

}  // namespace tamsel::player::root
