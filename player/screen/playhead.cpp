#include "player/screen/playhead.h"

#include <algorithm>
#include <array>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QDateTime>
#include <QTimer>

#include "platform/ui/focus_ring.h"
#include "platform/ui/screen_points.h"
#include "player/brand/brand_font.h"
#include "player/screen/scrub/scrub_track.h"
#include "player/screen/scrub/scrubber.h"

namespace tamsel::player::screen {

namespace {

constexpr std::array<std::string_view, 3> storedTexts{"total", "remaining", "endsAt"};

// The callout text style; the interface fonts' digits are of one width, so the counting time holds still.
QFont calloutFont(QFont font) {
  font.setPointSizeF(platform::ui::qtPoints(12));
  return font;
}

}  // namespace

std::string_view durationLabelText(DurationLabel label) { return storedTexts[std::size_t(label)]; }

std::optional<DurationLabel> parseDurationLabel(std::string_view text) {
  for (std::size_t i = 0; i < storedTexts.size(); ++i)
    if (storedTexts[i] == text) return DurationLabel(i);
  return std::nullopt;
}

DurationLabel nextDurationLabel(DurationLabel label) { return DurationLabel((std::size_t(label) + 1) % storedTexts.size()); }

DurationReading durationReading(DurationLabel label, double shown, std::optional<double> duration, double speed) {
  if (!duration) return {"--:--", std::nullopt};
  const double left = std::max(0.0, *duration - shown);
  switch (label) {
    case DurationLabel::total: return {chrome::defaultClock(*duration), std::nullopt};
    case DurationLabel::remaining: return {"-" + chrome::defaultClock(left), std::nullopt};
    case DurationLabel::endsAt: return {"", left / std::max(speed, 0.01)};
  }
  return {};
}

std::string endsAtText(std::time_t now, double endsIn) {
  // A distant end (a tiny speed) saturates rather than overflowing the clock's seconds.
  const double at = std::min(double(now) + endsIn, 253402300799.0);
  const QDateTime end = QDateTime::fromSecsSinceEpoch(qint64(at));
  return (QObject::tr("Ends at ") + QLocale().toString(end.time(), QLocale::ShortFormat)).toStdString();
}

Playhead::Playhead(std::shared_ptr<PlayerModel> model, std::function<std::optional<double>()> scrubbing,
                   std::function<void(std::optional<double>)> setScrubbing, std::function<void()> touched,
                   std::function<std::time_t()> wallClock, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      scrubbing_(std::move(scrubbing)),
      setScrubbing_(std::move(setScrubbing)),
      touched_(std::move(touched)),
      wallClock_(wallClock ? std::move(wallClock) : [] { return std::time(nullptr); }) {
  setObjectName("playhead");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(10);
  QPalette white = palette();
  white.setColor(QPalette::WindowText, Qt::white);
  white.setColor(QPalette::ButtonText, Qt::white);
  elapsed_ = new QLabel(this);
  elapsed_->setObjectName("elapsed");
  elapsed_->setFont(calloutFont(elapsed_->font()));
  elapsed_->setPalette(white);
  row->addWidget(elapsed_);
  scrubber_ = new Scrubber(
      [this](double t) {
        setScrubbing_(t);
        touched_();
        refresh();
      },
      [this] {
        if (const auto at = scrubbing_()) {
          model_->seek(*at, std::nullopt);
          setScrubbing_(std::nullopt);
        }
        touched_();
        refresh();
      },
      std::nullopt, this);
  row->addWidget(scrubber_, 1);
  platform::ui::showFocusRingOn(*scrubber_, 6);  // it draws its own track and no focus of its own
  duration_ = new QPushButton(this);
  duration_->setObjectName("durationLabel");
  duration_->setFlat(true);
  duration_->setFont(calloutFont(duration_->font()));
  duration_->setPalette(white);
  duration_->setToolTip(tr("Total time, time left, or when it ends"));
  duration_->setCursor(Qt::PointingHandCursor);
  connect(duration_, &QPushButton::clicked, this, [this] { cycleLabel(); });
  platform::ui::showFocusRingOn(*duration_, 6);  // flat: the style draws no frame to ring
  row->addWidget(duration_);
  // The ends-at label follows the wall clock at one-second steps.
  endsAtTimer_ = new QTimer(this);
  endsAtTimer_->setInterval(1000);
  connect(endsAtTimer_, &QTimer::timeout, this, [this] { refresh(); });
  refresh();
}

DurationLabel Playhead::durationLabel() const {
  const auto& defaults = model_->defaults();
  const auto stored = defaults ? defaults->stringForKey(durationLabelKey) : std::nullopt;
  return stored ? parseDurationLabel(*stored).value_or(DurationLabel::total) : DurationLabel::total;
}

void Playhead::cycleLabel() {
  if (const auto& defaults = model_->defaults())
    (void)defaults->set(std::string(durationLabelText(nextDurationLabel(durationLabel()))), durationLabelKey);
  touched_();
  refresh();
}

void Playhead::setCompact(bool compact) {
  compact_ = compact;
  duration_->setVisible(!compact);
}

void Playhead::refresh() {
  const auto& engine = model_->engine();
  const std::optional<double> duration = engine ? engine->duration() : std::nullopt;
  const double shown = scrubbing_().value_or(model_->time());
  elapsed_->setText(QString::fromStdString(chrome::defaultClock(shown)));
  scrubber_->set({.value = shown,
                  .buffered = model_->buffered(),
                  .lower = 0,
                  .upper = std::max(1.0, duration.value_or(1)),
                  .chapters = model_->chapters(),
                  .thumbnails = model_->thumbnails(),
                  .main = &model_->mainActor()});
  const DurationLabel label = durationLabel();
  const auto reading = durationReading(label, shown, duration, model_->speed());
  duration_->setText(QString::fromStdString(reading.endsInSeconds ? endsAtText(wallClock_(), *reading.endsInSeconds)
                                                                   : reading.text));
  if (reading.endsInSeconds && !endsAtTimer_->isActive()) endsAtTimer_->start();
  if (!reading.endsInSeconds) endsAtTimer_->stop();
}

}  // namespace tamsel::player::screen
