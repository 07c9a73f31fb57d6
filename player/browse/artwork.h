#pragma once
// Artwork: one server image at a fixed proportion (width over height) over a Brand.inkRaised
// placeholder, the largest box of that proportion that fits, clipped to an 8-point rounded
// rectangle, or to the box's ellipse for a round one (a cast member's portrait). The image fills the box keeping its own proportions, cropped equally on both sides
// where they differ. While loading, after a failure or without a URL only the placeholder shows,
// with the title it was given set in its middle (an item without artwork still says what it is).
// The image comes through the environment's artwork source (the shared image cache); the view keeps
// no cache of its own.
#include <optional>
#include <string>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

// Loads the image at `url` through the environment's artwork source on the main actor and hands it
// to `done` unless `owner` went first; nothing happens without a URL, a source or a decodable image.
void loadArtwork(const BrowseEnvironment& env, const std::optional<std::string>& url, QObject& owner,
                 std::function<void(QImage)> done);

// Draws `image` filling `box` with its own proportions (centred; the caller's clip cuts the overflow).
void drawFilling(QPainter& painter, const QImage& image, const QRectF& box);

class Artwork : public QWidget {
 public:
  static constexpr double cornerRadius = 8;
  enum class Shape { rounded, round };

  Artwork(const BrowseEnvironment& env, std::optional<std::string> url, double aspect, QWidget* parent = nullptr);

  const std::optional<std::string>& url() const { return url_; }
  double aspect() const { return aspect_; }
  bool hasImage() const { return !image_.isNull(); }
  // The box the artwork draws in: the largest of its proportion inside the widget, centred.
  QRectF box() const;
  // A child kept in the box's top trailing corner at its own size hint (the played badge).
  void setCornerOverlay(QWidget* overlay);
  // The text the placeholder shows while there is no image; none by default.
  void setPlaceholderTitle(QString title);
  const QString& placeholderTitle() const { return placeholderTitle_; }
  // Round: the clip is the box's ellipse and the placeholder text (a person's initials) is set on
  // one line in the secondary text colour.
  void setShape(Shape shape);
  Shape shape() const { return shape_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeOverlay();

  std::optional<std::string> url_;
  double aspect_;
  QImage image_;
  QString placeholderTitle_;
  QWidget* overlay_ = nullptr;
  Shape shape_ = Shape::rounded;
};

}  // namespace tamsel::player::browse
