#include "player/chrome/cast_inline_controls.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

namespace {

// A slider that jumps to the pressed point (Qt's pages by a step) and tells its release.
class CastTrack : public QSlider {
 public:
  CastTrack(std::function<void(int)> released, QWidget* parent)
      : QSlider(Qt::Horizontal, parent), released_(std::move(released)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QSlider::mousePressEvent(event);
    setSliderDown(true);
    follow(event->position().toPoint());
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!isSliderDown()) return QSlider::mouseMoveEvent(event);
    follow(event->position().toPoint());
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!isSliderDown() || event->button() != Qt::LeftButton) return QSlider::mouseReleaseEvent(event);
    follow(event->position().toPoint());
    setSliderDown(false);
    event->accept();
    released_(sliderPosition());
  }

 private:
  void follow(QPoint at) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), at.x() - groove.x() - handle.width() / 2,
                                                      std::max(1, span)));
  }
  std::function<void(int)> released_;
};

}  // namespace

QString CastInlineControls::clockText(double seconds) {
  const long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long>(seconds) : 0;
  if (whole < 3600) return QString::asprintf("%ld:%02ld", whole / 60, whole % 60);
  return QString::asprintf("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
}

CastInlineControls::CastInlineControls(platform::cast::CastPlayer& player, CastTransportActions actions, QWidget* parent)
    : QWidget(parent), player_(player), actions_(std::move(actions)) {
  setObjectName("airPlayInlineControls");
  setFixedHeight(height);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 10, 2);
  row->setSpacing(8);

  playPause_ = new QToolButton(this);
  playPause_->setObjectName("airPlayPlayPause");
  playPause_->setFixedSize(32, 32);
  playPause_->setAutoRaise(true);
  connect(playPause_, &QToolButton::clicked, this, [this] {
    if (actions_.togglePlay) actions_.togglePlay();
    refresh();
  });
  row->addWidget(playPause_);

  track_ = new CastTrack([this](int tenths) { seekTo(tenths); }, this);
  track_->setObjectName("airPlayScrubber");
  track_->setAccessibleName(tr("Position"));
  track_->setSingleStep(50);  // the arrows: 5 s
  track_->setPageStep(300);
  connect(track_, &QSlider::actionTriggered, this, [this](int action) {
    // The keyboard's and the wheel's steps; a drag ends in the track's release.
    if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
      seekTo(track_->sliderPosition());
  });
  row->addWidget(track_, 1);

  time_ = new QLabel(this);
  time_->setObjectName("airPlayTime");
  QFont font = time_->font();
  font.setPointSizeF(platform::ui::qtPoints(12));
  time_->setFont(font);
  QPalette light = time_->palette();  // over the preview's black, whatever the window's palette
  light.setColor(QPalette::WindowText, brand::text());
  time_->setPalette(light);
  row->addWidget(time_);
  refresh();
}

void CastInlineControls::seekTo(int tenths) {
  target_ = tenths / 10.0;
  targetRefreshes_ = 4;
  if (actions_.seek) actions_.seek(*target_);
  refresh();
}

void CastInlineControls::refresh() {
  const bool paused = player_.isPaused();
  playPause_->setIcon(platform::ui::symbolIcon(paused ? "play.fill" : "pause.fill"));
  playPause_->setAccessibleName(paused ? tr("Play") : tr("Pause"));
  playPause_->setToolTip(playPause_->accessibleName());
  playPause_->setEnabled(player_.hasItem());
  const double duration = player_.itemDuration();
  const bool known = std::isfinite(duration) && duration > 0;
  track_->setEnabled(known);
  track_->setRange(0, known ? static_cast<int>(std::lround(duration * 10)) : 0);
  double now = player_.currentTime();
  if (target_ && (std::abs(now - *target_) <= 1 || --targetRefreshes_ < 0)) target_.reset();
  if (target_) now = *target_;
  if (!track_->isSliderDown()) track_->setValue(std::isfinite(now) ? static_cast<int>(std::lround(now * 10)) : 0);
  const double shown = track_->isSliderDown() ? track_->sliderPosition() / 10.0 : now;
  time_->setText(known ? clockText(shown) + " / " + clockText(duration) : clockText(shown));
}

void CastInlineControls::paintEvent(QPaintEvent*) {
  // A shade under the controls, over the preview's black.
  QPainter painter(this);
  painter.fillRect(rect(), brand::withOpacity(QColor(Qt::black), 0.6));
}

}  // namespace tamsel::player::chrome
