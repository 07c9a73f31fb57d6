#include "player/browse/still_cell.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "platform/async/task.h"
#include "player/brand/brand.h"
#include "player/browse/detail_facts.h"
#include "player/browse/progress_marks.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

std::optional<std::string> stillURL(const BrowseEnvironment& env, const JellyfinItem& item) {
  if (!env.jellyfin) return std::nullopt;
  using Kind = JellyfinSessionCalls::ImageKind;
  for (const Kind kind : {Kind::thumb, Kind::primary, Kind::backdrop})
    if (auto url = env.jellyfin->imageURL(item, kind, 640)) return url;
  return std::nullopt;
}

namespace {
// The card image filling 16:9, clipped to the 8-point rounded rectangle.
class CardPicture : public QLabel {
 public:
  explicit CardPicture(QImage image) : image_(std::move(image)) { setObjectName("card"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), Artwork::cornerRadius, Artwork::cornerRadius);
    painter.setClipPath(clip);
    drawFilling(painter, image_, rect());
  }

 private:
  QImage image_;
};
}  // namespace

StillCell::StillCell(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent)
    : QWidget(parent), env_(env), item_(std::move(item)) {
  setObjectName("stillCell");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  picture_ = new ClickArea([this] {
    if (env_.open) env_.open(item_);
  });
  picture_->setObjectName("picture");
  // The title link below opens the same title: one stop a card, the pointer's click on the picture.
  picture_->setFocusPolicy(Qt::NoFocus);
  artwork_ = new Artwork(env, stillURL(env, item_), 16.0 / 9.0, picture_);
  artwork_->setPlaceholderTitle(QString::fromStdString(headerTitle(item_)));  // an episode's series
  artwork_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* shade = new PlayShade(0.45, picture_);
  auto* fade = new QGraphicsOpacityEffect(shade);
  fade->setOpacity(0);
  shade->setGraphicsEffect(fade);
  shade_ = shade;
  progress_ = makeProgressBar(item_, picture_);
  if (progress_) progress_->setAttribute(Qt::WA_TransparentForMouseEvents);
  resume_ = new QPushButton(picture_);
  resume_->setObjectName("resume");
  resume_->setFlat(true);
  resume_->setToolTip("Resume");
  resume_->setAccessibleName("Resume");
  auto* face = new ResumeButtonFace(30, resume_);
  resume_->setFixedSize(face->size());
  resume_->hide();
  QObject::connect(resume_, &QPushButton::clicked, this, [this] {
    if (env_.jellyfin && env_.library.play) env_.library.play(item_, std::nullopt);
  });
  layout->addWidget(picture_);

  titleLink_ = new ClickArea([this] {
    if (env_.open) env_.open(item_);
  });
  titleLink_->setObjectName("titleLink");
  auto* lines = new QVBoxLayout(titleLink_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  title_ = new QLabel(QString::fromStdString(item_.seriesName.value_or(item_.name.value_or(""))));
  title_->setObjectName("title");
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(styleFont(TextStyle::title3, QFont::Medium));
  setTextColour(*title_, brand::text());
  title_->setMinimumWidth(1);
  lines->addWidget(title_);
  if (item_.type == "Episode") {
    subtitle_ = new QLabel(QString::fromStdString(episodeSubtitle(item_, env.library)));
    subtitle_->setObjectName("subtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(styleFont(TextStyle::callout));
    subtitle_->setMinimumWidth(1);
    setTextColour(*subtitle_, brand::textSecondary());
    lines->addWidget(subtitle_);
  }
  layout->addWidget(titleLink_);

  // The picture task: the continue-watching card of a started title.
  const bool started = item_.userData && item_.userData->playbackPositionTicks.value_or(0) >= 1;
  if (started && env.jellyfin && env.library.continueWatching && env.main) {
    platform::async::spawn(env.main->executor(), [self = QPointer<StillCell>(this), card = env.library.continueWatching,
                                                  item = item_]() -> platform::async::Async<void> {
      auto image = co_await card(item);
      if (!self || !image || image->isNull()) co_return;
      self->card_ = std::move(*image);
      self->cardView_ = new CardPicture(self->card_);
      self->cardView_->setParent(self->picture_);
      self->cardView_->setAttribute(Qt::WA_TransparentForMouseEvents);
      self->cardView_->stackUnder(self->shade_);
      self->artwork_->hide();
      self->cardView_->show();
      self->placeOverlays();
    });
  }
}

int StillCell::heightForWidth(int width) const {
  return width * 9 / 16 + 4 + titleLink_->sizeHint().height();
}

void StillCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  picture_->setFixedHeight(width() * 9 / 16);
  placeOverlays();
}

void StillCell::placeOverlays() {
  const QRect area(0, 0, width(), width() * 9 / 16);
  artwork_->setGeometry(area);
  if (cardView_) cardView_->setGeometry(area);
  shade_->setGeometry(area);
  if (progress_) progress_->setGeometry(6, area.height() - 6 - ProgressFill::height, area.width() - 12, ProgressFill::height);
  resume_->move((area.width() - resume_->width()) / 2, (area.height() - resume_->height()) / 2);
  resume_->raise();
}

void StillCell::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  resume_->setVisible(hovering);
  fadeHover(*static_cast<QGraphicsOpacityEffect*>(shade_->graphicsEffect()), hovering, *this);
}

void StillCell::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovering(true);
}

void StillCell::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovering(false);
}

}  // namespace tamsel::player::browse
