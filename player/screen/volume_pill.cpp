#include "player/screen/volume_pill.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "platform/ui/symbols.h"
#include "player/brand/brand.h"

namespace tamsel::player::screen {

std::string_view volumeSymbol(bool muted, float volume) {
  if (muted || volume == 0.0F) return "speaker.slash.fill";
  if (volume < 0.34F) return "speaker.wave.1.fill";
  if (volume < 0.67F) return "speaker.wave.2.fill";
  return "speaker.wave.3.fill";
}

namespace {

// The track and the honey level, 4 points high (6 while dragged), centred in the 96 × 44 region
// after its 12-point leading padding.
class LevelSlider : public QWidget {
 public:
  LevelSlider(const VolumePill& pill, QWidget* parent) : QWidget(parent), pill_(pill) {
    setObjectName("volumeSlider");
    setFixedSize(12 + 96, 44);
    setAccessibleName("Volume");
  }
  static constexpr int leading = 12;
  double trackWidth() const { return width() - leading; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = pill_.dragging() ? 6 : 4;
    const QRectF track(leading, (height() - h) / 2, trackWidth(), h);
    auto capsule = [&](const QRectF& r, const QColor& fill) {
      QPainterPath path;
      path.addRoundedRect(r, h / 2, h / 2);
      painter.fillPath(path, fill);
    };
    capsule(track, brand::withOpacity(brand::mist(), 0.28));
    const double level = pill_.shownLevel();
    if (level > 0) capsule(QRectF(track.left(), track.top(), track.width() * level, h), brand::honey());
  }

 private:
  const VolumePill& pill_;
};

}  // namespace

VolumePill::VolumePill(std::shared_ptr<PlayerModel> model, std::function<void()> touched, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), touched_(std::move(touched)) {
  setObjectName("volumePill");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(2);
  slider_ = new LevelSlider(*this, this);
  slider_->installEventFilter(this);
  slider_->hide();
  button_ = new QToolButton(this);
  button_->setObjectName("volumeButton");
  button_->setAutoRaise(true);
  button_->setFixedSize(44, 44);
  button_->setIconSize(QSize(21, 21));
  QObject::connect(button_, &QToolButton::clicked, this, [this] {
    model_->toggleMute();
    if (touched_) touched_();
  });
  row->addWidget(slider_);
  row->addWidget(button_);
  // The pill's shadow, its backing over a bright picture, lies on its two parts: the screen fades the
  // pill itself with an opacity effect, which would take a shadow's place.
  for (QWidget* part : {slider_, static_cast<QWidget*>(button_)}) {
    auto* shadow = new QGraphicsDropShadowEffect(part);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.55f));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 0);
    part->setGraphicsEffect(shadow);
  }
  observer_ = model_->changes().observe([this](PlayerModelField field) {
    if (field == PlayerModelField::volume || field == PlayerModelField::isMuted) refresh();
  });
  refresh();
}

VolumePill::~VolumePill() { model_->changes().remove(observer_); }

float VolumePill::shownLevel() const { return model_->isMuted() ? 0.0F : model_->volume(); }

void VolumePill::refresh() {
  const auto symbol = volumeSymbol(model_->isMuted(), model_->volume());
  button_->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 21, Qt::white)));
  button_->setProperty("symbol", QString::fromUtf8(symbol.data(), qsizetype(symbol.size())));
  button_->setToolTip(model_->isMuted() ? "Unmute (M)" : "Mute (M)");
  slider_->setAccessibleDescription(QString("%1%").arg(int(model_->volume() * 100)));
  if (slider_->isHidden() == (open_ || dragging_)) {
    // The slider slides out to the leading side: the pill keeps its trailing edge.
    const int trailing = x() + width();
    slider_->setVisible(open_ || dragging_);
    adjustSize();
    move(trailing - width(), y());
  }
  slider_->update();
}

void VolumePill::drag(double x) {
  dragging_ = true;
  auto* level = static_cast<LevelSlider*>(slider_);
  model_->setVolume(float((x - LevelSlider::leading) / level->trackWidth()));
  if (touched_) touched_();
  refresh();
}

bool VolumePill::event(QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    open_ = event->type() == QEvent::Enter;
    refresh();
  }
  return QWidget::event(event);
}

bool VolumePill::eventFilter(QObject* watched, QEvent* event) {
  if (watched != slider_ || !isEnabled()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
      if (event->type() == QEvent::MouseMove && !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
        return false;
      drag(static_cast<QMouseEvent*>(event)->position().x());
      return true;
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      open_ = rect().contains(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()));
      refresh();
      return true;
    default: return false;
  }
}

}  // namespace tamsel::player::screen
