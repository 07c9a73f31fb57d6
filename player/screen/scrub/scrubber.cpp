#include "player/screen/scrub/scrubber.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/screen/thumbnails/thumbnail_image.h"
#include "player/screen/scrub/scrub_bar.h"
#include "player/model/thumbnail_source.h"
#include "platform/ui/clock_wakes.h"
#include "player/chrome/fade.h"
#include "player/chrome/glide.h"
#include "player/screen/text_label.h"

namespace tamsel::player::screen {

std::optional<std::string> chapterTitle(const std::vector<Chapter>& chapters, double seconds) {
  for (std::size_t i = chapters.size(); i-- > 0;)
    if (chapters[i].start <= seconds + 0.001) return chapters[i].title ? *chapters[i].title : "Chapter " + std::to_string(i + 1);
  return std::nullopt;
}

double scrubTime(double x, double width, double lower, double upper) {
  const double band = width <= 1 ? 1 : width;
  return lower + std::clamp(x / band, 0.0, 1.0) * (upper - lower);
}

double calloutLeft(double width, double probe, double lower, double upper) {
  const double f = upper - lower > 0 ? std::clamp((probe - lower) / (upper - lower), 0.0, 1.0) : 0;
  return std::min(std::max(width * f - ScrubCallout::calloutWidth / 2.0, -8.0), width - 180);
}

std::string scrubAccessibleValue(const std::vector<Chapter>& chapters, double value) {
  std::string text = chrome::defaultClock(value);
  if (auto title = chapterTitle(chapters, value)) text += ", " + *title;
  return text;
}

// The callout's picture: the still or a loaded thumbnail fitted to the width, or the 16:9
// placeholder while a source has none yet; nothing without a source.
class ScrubCallout::Picture : public QWidget {
 public:
  Picture(std::optional<QImage> image, bool placeholder, QWidget* parent)
      : QWidget(parent), image_(std::move(image)), placeholder_(placeholder) {
    setObjectName("scrubCalloutPicture");
    setVisible(image_ || placeholder_);
  }
  void setImage(QImage image) {
    if (image.isNull()) return;
    image_ = std::move(image);
    updateGeometry();
    update();
  }
  bool hasImage() const { return image_ && !image_->isNull(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    if (image_ && !image_->isNull()) return int(std::round(w * double(image_->height()) / image_->width()));
    return int(std::round(w * 9.0 / 16));
  }
  QSize sizeHint() const override { return {ScrubCallout::calloutWidth - 12, heightForWidth(ScrubCallout::calloutWidth - 12)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (image_ && !image_->isNull()) {
      painter.setClipPath(shape);
      painter.drawImage(QRectF(rect()), *image_);
      painter.setClipping(false);
      painter.strokePath(shape, QPen(brand::inkLine(), 1));
    } else {
      painter.fillPath(shape, brand::inkRaised());
    }
  }

 private:
  std::optional<QImage> image_;
  bool placeholder_;
};

ScrubCallout::ScrubCallout(double seconds, std::optional<std::string> chapter,
                           std::shared_ptr<ThumbnailSource> thumbnails, std::optional<QImage> still,
                           platform::async::MainActor* main, QWidget* parent)
    : QWidget(parent), thumbnails_(std::move(thumbnails)), still_(still.has_value()), main_(main) {
  setObjectName("scrubCallout");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedWidth(calloutWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(6, 6, 6, 6);
  stack->setSpacing(5);
  picture_ = new Picture(std::move(still), thumbnails_ != nullptr, this);
  stack->addWidget(picture_);
  chapter_ = textLabel({}, 12, QFont::DemiBold, brand::text(), this);
  chapter_->setObjectName("scrubCalloutChapter");
  chapter_->setAlignment(Qt::AlignCenter);
  stack->addWidget(chapter_);
  clock_ = textLabel({}, 10, QFont::Normal, brand::textSecondary(), this);
  clock_->setObjectName("scrubCalloutClock");
  clock_->setAlignment(Qt::AlignCenter);
  stack->addWidget(clock_);
  set(seconds, std::move(chapter));
}

void ScrubCallout::set(double seconds, std::optional<std::string> chapter) {
  chapter_->setText(QString::fromStdString(chapter.value_or("")));
  chapter_->setVisible(chapter.has_value());
  clock_->setText(QString::fromStdString(chrome::defaultClock(seconds)));
  adjustSize();
  load(seconds);
}

ScrubCallout::~ScrubCallout() {
  if (loading_) loading_->cancel();
}

bool ScrubCallout::hasPicture() const { return picture_->hasImage(); }

void ScrubCallout::load(double seconds) {
  if (still_ || !thumbnails_ || !main_) return;
  const long long bucket = stillIndex(seconds, thumbnails_->interval());
  if (bucket_ == bucket) return;  // within one bucket only the texts change
  bucket_ = bucket;
  if (loading_) loading_->cancel();
  if (const auto nearest = thumbnails_->nearest(seconds)) showPicture(*nearest);
  loading_ = platform::async::spawn(
      main_->executor(), [self = QPointer<ScrubCallout>(this), source = thumbnails_, seconds]() -> platform::async::Async<void> {
        const std::optional<ThumbnailImage> picture = co_await source->thumbnail(seconds);
        // A newer bucket cancelled this one, or the callout has gone.
        if (platform::async::isCancelled() || !self || !picture) co_return;
        self->showPicture(*picture);
      });
}

void ScrubCallout::showPicture(const ThumbnailImage& picture) {
  picture_->setImage(screen::thumbnailQImage(picture));
  adjustSize();
}

void ScrubCallout::resizeEvent(QResizeEvent*) {
  if (resized_) resized_();
}

void ScrubCallout::paintEvent(QPaintEvent*) {
  // The transport surface: a dark rounded plate with a hairline.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor plate = brand::ink();
  plate.setAlphaF(0.82f);
  painter.setPen(QPen(brand::inkLine(), 1));
  painter.setBrush(plate);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

Scrubber::Scrubber(std::function<void(double)> changed, std::function<void()> ended, std::optional<ScrubStill> still,
                   QWidget* parent)
    : QWidget(parent), changed_(std::move(changed)), ended_(std::move(ended)), still_(std::move(still)) {
  setObjectName("scrubber");
  setFixedHeight(bandHeight);
  setMinimumWidth(40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName("Playback position");
  refresh();
}

Scrubber::~Scrubber() {
  calloutFade_.reset();
  delete callout_.data();
  for (auto& [callout, fade] : leaving_) {
    fade.reset();
    delete callout.data();
  }
}

namespace {
constexpr double activeSeconds = 0.12;  // the active flag's ease-out
}

void Scrubber::animateOn(platform::Clock& clock) {
  wakes_ = std::make_unique<platform::ui::ClockWakes>(*this, clock);
  thicknessGlide_ = std::make_unique<chrome::Glide>(*this, clock, activeSeconds, thickness(), [this] { update(); });
}

double Scrubber::drawnThickness() const { return thicknessGlide_ ? thicknessGlide_->value() : thickness(); }

void Scrubber::retarget() {
  if (thicknessGlide_) thicknessGlide_->setTarget(thickness());
}

void Scrubber::dropCallout() {
  ScrubCallout* callout = callout_.data();
  if (!callout) return;
  callout_ = nullptr;
  callout->setResized({});
  if (calloutFade_) {
    // Faded out, then let go by pruneLeaving once hidden.
    calloutFade_->setShown(false);
    leaving_.emplace_back(callout, std::move(calloutFade_));
    wakes_->after(activeSeconds + 0.05, [this] { pruneLeaving(); });
    return;
  }
  // Hidden now and deleted later: this runs from the hide event too, while the window walks its
  // children (the callout among them), and deleting one then would pull it from under that walk.
  callout->hide();
  callout->deleteLater();
}

void Scrubber::pruneLeaving() {
  std::erase_if(leaving_, [](auto& entry) {
    if (entry.first && !entry.first->isHidden()) return false;
    entry.second.reset();
    if (entry.first) entry.first->deleteLater();
    return true;
  });
  if (!leaving_.empty()) wakes_->after(1.0 / 60, [this] { pruneLeaving(); });
}

void Scrubber::set(Inputs inputs) {
  in_ = std::move(inputs);
  refresh();
}

std::optional<double> Scrubber::probe() const {
  if (still_) return still_->at;
  if (dragging_) return in_.value;
  if (hoverX_) return scrubTime(*hoverX_, bandWidth(), in_.lower, in_.upper);
  return std::nullopt;
}

void Scrubber::refresh() {
  setAccessibleDescription(QString::fromStdString(scrubAccessibleValue(in_.chapters, in_.value)));
  const auto at = isVisible() ? probe() : std::nullopt;
  if (!at) {
    dropCallout();
  } else {
    // Over the band's bottom-leading corner, 18 points above the band, in the window so that it may
    // stand above the transport.
    if (!callout_) {
      callout_ = new ScrubCallout(*at, chapterTitle(in_.chapters, *at), in_.thumbnails,
                                  still_ ? still_->image : std::nullopt, in_.main, window());
      callout_->setResized([this] { placeCallout(); });
      if (wakes_) {
        calloutFade_ = std::make_unique<chrome::Fade>(*callout_, wakes_->clock(), activeSeconds, false);
        calloutFade_->setShown(true);
      } else {
        callout_->show();
      }
    } else {
      callout_->set(*at, chapterTitle(in_.chapters, *at));
    }
    placeCallout();
    callout_->raise();
  }
  if (calloutShown() != calloutWasShown_) {
    calloutWasShown_ = calloutShown();
    if (calloutObserver_) calloutObserver_(calloutWasShown_);
  }
  retarget();
  update();
}

void Scrubber::placeCallout() {
  const auto at = probe();
  if (!callout_ || !at) return;
  const QPoint corner = mapTo(window(), QPoint(0, bandHeight));
  const int left = int(std::round(calloutLeft(bandWidth(), *at, in_.lower, in_.upper)));
  callout_->move(corner.x() + left, corner.y() - (bandHeight + 18) - callout_->height());
}

void Scrubber::paintEvent(QPaintEvent*) {
  // The thin bar of the transport: chapters and the buffered range, no preview extras.
  QPainter painter(this);
  chrome::ScrubBar::Fields bar;
  bar.value = in_.value;
  bar.duration = in_.upper;
  bar.showChapters = bar.showBuffered = true;
  bar.chapters = in_.chapters;
  bar.buffered = in_.buffered;
  bar.focused = true;
  bar.thickness = drawnThickness();
  chrome::ScrubBar::drawTrack(painter, QRectF(0, 0, bandWidth(), bandHeight), bar);
}

void Scrubber::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  if (changed_) changed_(scrubTime(event->position().x(), bandWidth(), in_.lower, in_.upper));
  refresh();
}

void Scrubber::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (rect().contains(event->position().toPoint())) hoverX_ = x;
  else if (!dragging_) hoverX_.reset();
  if (dragging_ && changed_) changed_(scrubTime(x, bandWidth(), in_.lower, in_.upper));
  refresh();
}

void Scrubber::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  if (!rect().contains(event->position().toPoint())) hoverX_.reset();
  if (ended_) ended_();
  refresh();
}

void Scrubber::leaveEvent(QEvent*) {
  hoverX_.reset();
  refresh();
}

void Scrubber::hideEvent(QHideEvent*) {
  hoverX_.reset();
  refresh();
}

void Scrubber::showEvent(QShowEvent*) { refresh(); }
void Scrubber::resizeEvent(QResizeEvent*) { refresh(); }
void Scrubber::moveEvent(QMoveEvent*) { refresh(); }

void Scrubber::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up: return increment();
    case Qt::Key_Left:
    case Qt::Key_Down: return decrement();
    default: return QWidget::keyPressEvent(event);
  }
}

void Scrubber::adjust(double delta) {
  if (changed_) changed_(std::clamp(in_.value + delta, in_.lower, in_.upper));
  if (ended_) ended_();
}

}  // namespace tamsel::player::screen
