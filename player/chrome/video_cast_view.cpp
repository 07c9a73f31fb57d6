#include "player/chrome/video_cast_view.h"

#include <algorithm>
#include <random>

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

namespace {

std::uint64_t freshID() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return random();
}

QFont callout(const QWidget& widget) {
  QFont font = widget.font();
  font.setPointSizeF(platform::ui::qtPoints(12));
  return font;
}

}  // namespace

// ---- rendering hand-off

VideoAirPlayRenderingHandoff::VideoAirPlayRenderingHandoff() : bindingID_(freshID()) {}

VideoAirPlayRenderingHandoff::~VideoAirPlayRenderingHandoff() { disconnect(); }

void VideoAirPlayRenderingHandoff::bind(NativeAirPlayPlayer& view, const std::shared_ptr<VideoAirPlaySession>& session) {
  const std::uint64_t generation = session->generation();
  if (renderer_ == &view && session_.lock() == session && token_ && token_->generation == generation) return;
  disconnect();
  bindingID_ = freshID();
  renderer_ = &view;
  session_ = session;
  token_ = VideoAirPlaySession::RenderingHandoffToken{generation};
  readiness_ = [weak = QPointer(&view)] { return weak && weak->readyForDisplay(); };
  // Reports may come from any thread: the hand-off runs queued on this object's (main) thread, and
  // not at all once it has gone.
  observation_ = view.observeReadyForDisplay([id = bindingID_, self = QPointer(this)] {
    QMetaObject::invokeMethod(self, [self, id] { if (self) self->handoffIfReady(id); }, Qt::QueuedConnection);
  });
}

void VideoAirPlayRenderingHandoff::handoffIfReady(std::uint64_t bindingID) {
  if (bindingID != bindingID_ || !readiness_ || !readiness_() || !token_) return;
  const auto session = session_.lock();
  if (!session) return;
  session->nativeRendererDidAttach(*token_);
}

void VideoAirPlayRenderingHandoff::disconnect() {
  bindingID_ = freshID();
  observation_.reset();
  readiness_ = nullptr;
  renderer_ = nullptr;
  session_.reset();
  token_.reset();
}

// ---- preview

NativeAirPlayPlayer::NativeAirPlayPlayer(std::shared_ptr<VideoAirPlaySession> session, QWidget* parent)
    : QWidget(parent), observers_(std::make_shared<std::map<std::uint64_t, std::function<void()>>>()) {
  setObjectName("airPlayPreview");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSession(std::move(session));
}

NativeAirPlayPlayer::~NativeAirPlayPlayer() {
  coordinator_.disconnect();
  player_ = nullptr;
}

void NativeAirPlayPlayer::setSession(std::shared_ptr<VideoAirPlaySession> session) {
  session_ = std::move(session);
  player_ = session_ ? &session_->player() : nullptr;
  recheck();
  if (session_) coordinator_.bind(*this, session_);
  else coordinator_.disconnect();
}

std::shared_ptr<void> NativeAirPlayPlayer::observeReadyForDisplay(std::function<void()> report) {
  const std::uint64_t key = nextObserver_++;
  report();
  (*observers_)[key] = std::move(report);
  struct Registration {
    std::weak_ptr<std::map<std::uint64_t, std::function<void()>>> observers;
    std::uint64_t key;
    ~Registration() {
      if (const auto list = observers.lock()) list->erase(key);
    }
  };
  return std::make_shared<Registration>(observers_, key);
}

void NativeAirPlayPlayer::recheck() {
  setReady(painted_ && player_ && player_->hasItem() &&
           player_->itemStatus() == platform::cast::CastItemStatus::readyToPlay);
}

void NativeAirPlayPlayer::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  // A copy: a report may drop its own registration.
  const auto reports = *observers_;
  for (const auto& [key, report] : reports) report();
}

void NativeAirPlayPlayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // The still: the AirPlay mark in the middle of the black picture.
  const int side = std::clamp(std::min(width(), height()) / 4, 0, 64);
  if (side > 0)
    painter.drawPixmap((width() - side) / 2, (height() - side) / 2,
                       platform::ui::symbolPixmap("airplay.video", side, brand::withOpacity(brand::text(), 0.5)));
  if (!painted_) {
    painted_ = true;
    recheck();
  }
}

void NativeAirPlayPlayer::setControls(QWidget* controls) {
  controls_ = controls;
  controls_->setParent(this);
  placeControls();
}

void NativeAirPlayPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeControls();
}

void NativeAirPlayPlayer::placeControls() {
  if (!controls_) return;
  const int tall = controls_->minimumHeight();
  controls_->setGeometry(0, height() - tall, width(), tall);
  controls_->setVisible(height() >= tall * 2);
}

// ---- receiver picker

VideoAirPlayRoutePicker::VideoAirPlayRoutePicker(platform::cast::CastPlayer&, platform::cast::CastReceivers* receivers,
                                                 QWidget* parent)
    : QWidget(parent), receivers_(receivers) {
  setObjectName("routePicker");
  setFixedSize(44, 32);
  auto* button = new QToolButton(this);
  button->setObjectName("routePickerButton");
  button->setGeometry(0, 0, 44, 32);
  button->setIcon(platform::ui::symbolIcon("airplay.video"));
  button->setAccessibleName(tr("Choose a receiver"));
  button->setToolTip(tr("Choose a receiver"));
  button->setPopupMode(QToolButton::InstantPopup);
  menu_ = new QMenu(button);
  menu_->setObjectName("routeMenu");
  button->setMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, [this] { fill(); });
  fill();
}

void VideoAirPlayRoutePicker::fill() {
  menu_->clear();
  if (!receivers_ || receivers_->offered().empty()) {
    menu_->addAction(tr("No receivers found"))->setEnabled(false);
    return;
  }
  auto* group = new QActionGroup(menu_);
  for (const std::string& name : receivers_->offered()) {
    // The name is the renderer's own: "&" must not become a shortcut mark.
    QAction* action = menu_->addAction(QString::fromStdString(name).replace('&', QStringLiteral("&&")));
    action->setCheckable(true);
    action->setChecked(receivers_->chosen() == name);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, name] { receivers_->choose(name); });
  }
}

// ---- the view

VideoAirPlayView::Status VideoAirPlayView::statusText(bool externalPlaybackActive, bool paused,
                                                     const platform::cast::CastReceiverState& receiver, double position) {
  if (!externalPlaybackActive) return {"Choose a receiver with the button beside this line."};
  const std::string name = receiver.receiver.value_or("your receiver");
  if (receiver.finished) return {"Finished on " + name, {}, true};
  Status status{(paused ? "Paused on " : "Playing on ") + name + "."};
  if (receiver.unmovedSeek)
    status.unmoved = name + " did not move to " + CastInlineControls::clockText(*receiver.unmovedSeek).toStdString() +
                     "; it is at " + CastInlineControls::clockText(position).toStdString() + ".";
  return status;
}

int VideoAirPlayView::previewHeight(int availableWidth, int availableHeight) {
  const double height = std::min((availableHeight - 64) * 0.72, availableWidth * 9.0 / 16.0);
  return std::max(0, static_cast<int>(height));
}

VideoAirPlayView::VideoAirPlayView(std::shared_ptr<VideoAirPlaySession> session, After after,
                                   platform::cast::CastReceivers* receivers, CastTransportActions actions,
                                   QWidget* parent)
    : QWidget(parent), session_(std::move(session)), after_(std::move(after)) {
  setObjectName("videoAirPlayView");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  preview_ = new NativeAirPlayPlayer(session_, this);
  controls_ = new CastInlineControls(session_->player(), actions);
  preview_->setControls(controls_);
  column->addWidget(preview_);

  auto* row = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName("airPlayStatus");
  status_->setFont(callout(*status_));
  row->addWidget(status_, 0, Qt::AlignVCenter);
  // Once the title played to its end there: again in the player window, from its start.
  auto* again = new QPushButton(tr("Play again here"), this);
  again->setObjectName("playAgainHere");
  again->hide();
  if (actions.playHere) connect(again, &QPushButton::clicked, this, [play = actions.playHere] { play(); });
  playAgain_ = again;
  row->addWidget(again, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(new VideoAirPlayRoutePicker(session_->player(), receivers, this), 0, Qt::AlignVCenter);
  column->addLayout(row);
  unmoved_ = new QLabel(this);
  unmoved_->setObjectName("airPlayUnmoved");
  unmoved_->setFont(callout(*unmoved_));
  unmoved_->hide();
  column->addWidget(unmoved_);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("airPlayExplanationScroll");
  platform::ui::showFocusRingOn(*scroll, 0);  // it takes the keyboard to scroll its text
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* explanation = new QLabel(
      "Until a receiver connects, video previews here. Generated and translated captions can be shared with "
      "supported server streams; captions may arrive late or be unavailable. Keep Tamsel open while sharing.");
  explanation->setObjectName("airPlayExplanation");
  explanation->setWordWrap(true);
  explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explanation->setFont(callout(*explanation));
  QPalette dim = explanation->palette();
  dim.setColor(QPalette::WindowText, brand::textSecondary());
  explanation->setPalette(dim);
  scroll->setWidget(explanation);
  column->addWidget(scroll, 1);
  tick();
}

void VideoAirPlayView::tick() {
  const platform::cast::CastPlayer& player = session_->player();
  const Status status =
      statusText(player.isExternalPlaybackActive(), player.isPaused(), player.receiverState(), player.currentTime());
  status_->setText(QString::fromStdString(status.line));
  unmoved_->setText(QString::fromStdString(status.unmoved));
  unmoved_->setVisible(!status.unmoved.empty());
  playAgain_->setVisible(status.finished);
  controls_->refresh();
  // An update of the preview: a session that stopped meanwhile has a new generation to bind.
  preview_->setSession(session_);
  if (after_) after_(1.0, [self = QPointer(this)] { if (self) self->tick(); });
}

void VideoAirPlayView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QMargins margins = layout()->contentsMargins();
  preview_->setFixedHeight(previewHeight(width() - margins.left() - margins.right(),
                                         height() - margins.top() - margins.bottom()));
}

}  // namespace tamsel::player::chrome
