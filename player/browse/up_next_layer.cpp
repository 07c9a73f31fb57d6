#include "player/browse/up_next_layer.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QVBoxLayout>

#include "platform/async/sleep.h"
#include "player/brand/brand.h"
#include "player/brand/honey_button.h"
#include "player/brand/transport_surface.h"
#include "player/browse/artwork.h"
#include "player/browse/view_helpers.h"
#include "player/model/player_model.h"

namespace tamsel::player::browse {

namespace async = platform::async;

UpNextCard::UpNextCard(const BrowseEnvironment& env, UpNext next, std::function<void()> cancel, platform::Clock& clock,
                       QWidget* parent)
    : QWidget(parent), next_(std::move(next)) {
  setObjectName("upNextCard");
  setFixedWidth(520);
  auto* surface = new brand::TransportSurface(14, this);
  surface->lower();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(14);
  auto* still = new Artwork(env, next_.artwork, 16.0 / 9.0);
  still->setFixedSize(180, 180 * 9 / 16);
  row->addWidget(still, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  countdown_ = new QLabel;
  countdown_->setObjectName("countdown");
  countdown_->setFont(styleFont(TextStyle::caption, QFont::DemiBold));
  setTextColour(*countdown_, brand::honey());
  column->addWidget(countdown_);
  auto* title = new QLabel(QString::fromStdString(next_.title));
  title->setObjectName("title");
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  title->setFont(styleFont(TextStyle::title3, QFont::DemiBold));
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);  // two lines at most
  setTextColour(*title, brand::text());
  column->addWidget(title);
  auto* detail = new QLabel(QString::fromStdString(next_.detail));
  detail->setObjectName("detail");
  detail->setTextFormat(Qt::PlainText);
  detail->setFont(styleFont(TextStyle::callout));
  setTextColour(*detail, brand::textSecondary());
  column->addWidget(detail);
  column->addSpacing(4);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  playNow_ = new brand::HoneyButton("Play now");
  playNow_->setObjectName("playNow");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  cancel_->setFlat(true);
  QPalette palette = cancel_->palette();
  palette.setColor(QPalette::ButtonText, brand::textSecondary());
  cancel_->setPalette(palette);
  buttons->addWidget(playNow_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  column->addLayout(buttons);
  row->addLayout(column, 1);
  QObject::connect(playNow_, &QAbstractButton::clicked, this, [this] {
    if (next_.play) next_.play();
  });
  QObject::connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
  showRemaining();
  if (env.main) {
    task_ = async::spawn(env.main->executor(), [self = QPointer<UpNextCard>(this), &clock]() -> async::Async<void> {
      while (self && self->remaining_ > 0) {
        auto slept = co_await async::sleep(std::chrono::seconds(1), clock);
        if (!slept || !self) co_return;  // the card left the screen
        --self->remaining_;
        self->showRemaining();
      }
      if (self && self->next_.play) self->next_.play();
    });
  }
  adjustSize();
  surface->setGeometry(rect());
}

UpNextCard::~UpNextCard() { stop(); }

void UpNextCard::stop() {
  if (task_) task_->cancel();  // a card that leaves the screen never plays
}

void UpNextCard::showRemaining() {
  countdown_->setText(QString("Next episode in %1").arg(remaining_));
  if (auto* surface = findChild<brand::TransportSurface*>()) surface->setGeometry(rect());
}

SkipButton::SkipButton(const MediaSegment& segment, std::function<void()> skip, QWidget* parent)
    : QPushButton(segment.kind == MediaSegment::Kind::recap ? "Skip recap" : "Skip intro", parent) {
  setObjectName("skip");
  setFont(styleFont(TextStyle::body, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QPushButton::clicked, this, [skip = std::move(skip)] { skip(); });
}

QSize SkipButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + metrics.height() + 6 + 32, metrics.height() + 18};
}

bool SkipButton::hitButton(const QPoint& position) const {
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  return capsule.contains(position);
}

void SkipButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(brand::honey());
  painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.setPen(brand::ink());
  painter.setFont(font());
  // "forward.end.fill" drawn as a triangle and a bar before the label.
  const double side = fontMetrics().height() * 0.6, y = (height() - side) / 2, x = 16;
  painter.setBrush(brand::ink());
  painter.drawPolygon(QPolygonF{QPointF(x, y), QPointF(x + side * 0.8, y + side / 2), QPointF(x, y + side)});
  painter.drawRect(QRectF(x + side * 0.85, y, side * 0.18, side));
  painter.drawText(QRectF(x + side + 6, 0, width() - x - side - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

UpNextLayer::UpNextLayer(const BrowseEnvironment& env, platform::Clock& clock, Host host, QWidget* parent)
    : QWidget(parent), env_(env), clock_(clock), host_(std::move(host)) {
  setObjectName("upNextLayer");
  setAttribute(Qt::WA_TranslucentBackground);
}

void UpNextLayer::update(const UpNextInputs& inputs, const std::optional<UpNext>& next,
                         const std::vector<MediaSegment>& segments) {
  const auto segment = skippable(segments, inputs.time);
  if (segment != skipping_) {
    if (skip_) {
      skip_->hide();
      skip_->deleteLater();
    }
    skip_ = nullptr;
    skipping_ = segment;
    if (segment) {
      skip_ = new SkipButton(*segment, [this, end = segment->end] {
        if (host_.seek) host_.seek(end);
      }, this);
      skip_->show();
    }
  }
  const bool show = next && upNextShown(inputs, host_.dismissed && host_.dismissed());
  if (show != shown()) {
    if (show) {
      card_ = new UpNextCard(env_, *next, [this] {
        if (host_.dismiss) host_.dismiss();
        removeCard();  // hidden at once
        place();
        if (host_.shownChanged) host_.shownChanged(false);
      }, clock_, this);
      card_->show();
    } else {
      removeCard();
    }
    if (host_.shownChanged) host_.shownChanged(show);
  }
  place();
}

UpNextLayer::~UpNextLayer() {
  if (auto model = followed_.lock()) model->changes().remove(followToken_);
}

void UpNextLayer::removeCard() {
  if (!card_) return;
  card_->stop();
  card_->hide();
  card_->deleteLater();  // its own button may be what asked; the countdown stops with it
  card_ = nullptr;
}

void UpNextLayer::follow(PlayerModel& model) {
  if (auto old = followed_.lock()) old->changes().remove(followToken_);
  followed_ = model.weak_from_this();
  const auto refresh = [this, &model] {
    const UpNextInputs inputs{.time = model.time(),
                              .ended = model.state().kind == PlaybackEngineState::Kind::ended,
                              .hasUpNext = model.upNext().has_value(),
                              .creditsStart = creditsStart(model.segments(), model.chapters())};
    update(inputs, model.upNext(), model.segments());
  };
  followToken_ = model.changes().observe([refresh](PlayerModel::Field field) {
    using F = PlayerModel::Field;
    if (field == F::time || field == F::state || field == F::upNext || field == F::segments || field == F::chapters) refresh();
  });
  refresh();
}

void UpNextLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void UpNextLayer::setBottomReserve(int points) {
  points = std::max(points, 96);
  if (points == bottomReserve_) return;
  bottomReserve_ = points;
  place();
}

void UpNextLayer::place() {
  // Only the button and the card take the pointer: the picture under the rest keeps its clicks.
  QRegion taken;
  int bottom = height() - bottomReserve_;
  const int right = width() - 28;
  for (QWidget* shown : {static_cast<QWidget*>(card_), static_cast<QWidget*>(skip_)}) {
    if (!shown) continue;
    const QSize size = shown->sizeHint().expandedTo(shown->minimumSize());
    const int width = shown == card_ ? 520 : size.width();
    shown->setGeometry(right - width, bottom - size.height(), width, size.height());
    taken += shown->geometry();
    bottom -= size.height() + 12;
  }
  if (taken.isEmpty()) {
    hide();
  } else {
    setMask(taken);
    show();
  }
}

}  // namespace tamsel::player::browse
