#include "player/screen/player_screen.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/brand_motion_view.h"
#include "player/browse/browse_environment.h"
#include "player/browse/up_next_layer.h"
#include "player/screen/caption_menu.h"
#include "player/chrome/fade.h"
#include "player/chrome/glide.h"
#include "player/chrome/video_view.h"
#include "player/model/picture_in_picture.h"
#include "player/screen/cast_controls.h"
#include "player/screen/feedback.h"
#include "player/screen/playhead.h"
#include "player/screen/scrub/scrubber.h"
#include "player/screen/screen_layers.h"
#include "player/screen/transport_bar.h"
#include "player/screen/volume_pill.h"
#include "player/stats/views/stats_overlay_host.h"

namespace tamsel::player::screen {

namespace {

QLabel* pill(QWidget* parent, const char* name, double size, QFont::Weight weight) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSizeF(platform::ui::qtPoints(size));
  font.setWeight(weight);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(16, 9, 16, 9);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A dark capsule standing for the transport surface behind the pill's text.
  label->setStyleSheet(QString("QLabel { color: %1; background: rgba(12, 11, 9, 170); border-radius: 14px; }")
                           .arg(brand::text().name()));
  label->hide();
  return label;
}

}  // namespace


PlayerScreen::PlayerScreen(std::shared_ptr<PlayerModel> model, platform::Clock& clock, Action search, Action back,
                           QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      search_(std::move(search)),
      back_(std::move(back)),
      wakes_(*this, clock),
      lastActivity_(now()) {
  setObjectName("playerScreen");
  // The captions glide up and down with the lift over 0.25 s; their layout stays.
  captionGlide_ = std::make_unique<chrome::Glide>(*this, clock, 0.25, 0.0, [this] { moveCaptions(); });
  brand::brandPage(*this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  // It takes the keys (Space, the arrows) by a click or when shown, and those its controls leave;
  // Tab passes it by: a stop on the whole picture shows no ring and does nothing.
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents);

  video_ = new chrome::VideoView(this);
  video_->setAttribute(Qt::WA_TransparentForMouseEvents);

  message_ = new QWidget(this);
  message_->setObjectName("message");
  auto* messageColumn = new QVBoxLayout(message_);
  messageColumn->setSpacing(12);
  messageText_ = new QLabel(message_);
  messageText_->setObjectName("messageText");
  messageText_->setWordWrap(true);
  messageText_->setAlignment(Qt::AlignCenter);
  QFont callout = messageText_->font();
  callout.setPointSizeF(platform::ui::qtPoints(12));
  messageText_->setFont(callout);
  QPalette secondary = messageText_->palette();
  secondary.setColor(QPalette::WindowText, brand::textSecondary());
  messageText_->setPalette(secondary);
  messageColumn->addWidget(messageText_);
  retryButton_ = new QPushButton(platform::ui::symbolIcon("arrow.clockwise"), tr("Retry"), message_);
  retryButton_->setObjectName("retryButton");
  retryButton_->setDefault(true);  // the prominent style
  connect(retryButton_, &QPushButton::clicked, this, [model = std::weak_ptr(model_)] {
    if (auto m = model.lock()) m->startRetry();
  });
  messageColumn->addWidget(retryButton_, 0, Qt::AlignHCenter);
  reconnecting_ = new QWidget(message_);
  reconnecting_->setObjectName("reconnecting");
  auto* reconnectingRow = new QHBoxLayout(reconnecting_);
  reconnectingRow->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(reconnecting_);
  spinner->setRange(0, 0);  // indeterminate
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(96);
  reconnectingRow->addWidget(spinner);
  auto* reconnectingText = new QLabel(tr("Reconnecting\u2026"), reconnecting_);
  reconnectingText->setObjectName("reconnectingText");
  reconnectingText->setPalette(secondary);
  reconnectingRow->addWidget(reconnectingText);
  messageColumn->addWidget(reconnecting_, 0, Qt::AlignHCenter);

  buffering_ = new QWidget(this);
  buffering_->setObjectName("buffering");
  buffering_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* bufferingBox = new QVBoxLayout(buffering_);
  bufferingBox->setContentsMargins(16, 16, 16, 16);
  // On the screen's clock, as everything else here.
  bufferingBox->addWidget(new brand::BrandMotionView(44, brand::honey(), [this] { return now(); }));
  buffering_->setStyleSheet("#buffering { background: rgba(12, 11, 9, 128); border-radius: 38px; }");
  buffering_->setAttribute(Qt::WA_StyledBackground);

  fillLabel_ = pill(this, "fillLabel", 12, QFont::DemiBold);
  rampPill_ = pill(this, "rampPill", 20, QFont::Bold);

  // The up-next place: the screen owns the dismissed flag and learns whether the card shows.
  upNextEnv_ = std::make_unique<browse::BrowseEnvironment>();
  upNextEnv_->main = &platform::async::MainActor::shared();
  upNext_ = new browse::UpNextLayer(*upNextEnv_, clock,
                                    {.dismissed = [this] { return upNextDismissed_; },
                                     .dismiss = [this] { upNextDismissed_ = true; },
                                     .seek = [this](double to) { model_->seek(to, std::nullopt); },
                                     .shownChanged = [this](bool shown) { upNextShown_ = shown; }},
                                    this);
  upNext_->follow(*model_);

  notices_ = new QWidget(this);
  notices_->setObjectName("notices");
  auto* noticeStack = new QVBoxLayout(notices_);
  noticeStack->setSpacing(6);
  noticeStack->setContentsMargins(0, 0, 0, 0);
  noticeStack->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  scrim_ = new Scrim(this);
  transport_ = new QWidget(this);
  transport_->setObjectName("transport");
  auto* transportColumn = new QVBoxLayout(transport_);
  transportColumn->setContentsMargins(0, 0, 0, 0);
  chips_ = new PresetChips(model_, [this] { if (audioSubtitlesRequest_) audioSubtitlesRequest_(); }, transport_);
  transportColumn->addWidget(chips_);
  playhead_ = new Playhead(
      model_, [this] { return scrubbing_; }, [this](std::optional<double> at) { setScrubbing(at); },
      [this] { lastActivity_ = now(); }, {}, transport_);
  bar_ = new TransportBar(model_, playhead_,
                          {.menuItems = [this] { return menuItems(); },
                           .audioSubtitles = [this] { if (audioSubtitlesRequest_) audioSubtitlesRequest_(); },
                           .toggleFullScreen = [this] { toggleFullScreen(); },
                           .fullScreen = [this] { return window()->isFullScreen(); }},
                          transport_);
  transportColumn->addWidget(bar_);
  playhead_->scrubber().animateOn(clock);
  playhead_->scrubber().setCalloutObserver([this](bool shown) {
    calloutShown_ = shown;
    if (captionsFade_) captionsFade_->setShown(!shown);
  });
  row_ = new TransportRow(model_, clock, [this] { lastActivity_ = now(); }, [this] { refreshTransport(); }, this);
  if (back_) backButtons_ = new BackButtons(back_, search_, this);

  seekNoteView_ = pill(this, "seekNote", 15, QFont::DemiBold);
  toggleFeedback_ = new ToggleFeedback(clock, false, this);
  volume_ = new VolumePill(model_, [this] { lastActivity_ = now(); }, this);
  // The transport layers fade with `transportShown` over 0.25 s, the seek note over 0.3 s and the
  // fill label over 0.2 s.
  scrimFade_ = std::make_unique<chrome::Fade>(*scrim_, clock, 0.25, true);
  transportFade_ = std::make_unique<chrome::Fade>(*transport_, clock, 0.25, true);
  volumeFade_ = std::make_unique<chrome::Fade>(*volume_, clock, 0.25, true);
  seekNoteFade_ = std::make_unique<chrome::Fade>(*seekNoteView_, clock, 0.3, false);
  rowFade_ = std::make_unique<chrome::Fade>(*row_, clock, 0.25, false);
  if (backButtons_) backFade_ = std::make_unique<chrome::Fade>(*backButtons_, clock, 0.25, true);
  fillLabelFade_ = std::make_unique<chrome::Fade>(*fillLabel_, clock, 0.2, false);
  if (const auto& defaults = model_->defaults(); defaults && defaults->boolForKey("player.overlayGrid"))
    grid_ = new OverlayGrid(this);

  if (back_) {
    // "Back to Library" answers the key that deletes backwards while the screen has focus.
    auto* backKey = new QAction(this);
    backKey->setShortcut(QKeySequence(Qt::Key_Backspace));
    backKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(backKey, &QAction::triggered, this, [this] { back_(); });
    addAction(backKey);
  }
  airPlay_ = std::make_unique<CastControls>(
      *this, model_, [this](double seconds, std::function<void()> work) { after(seconds, std::move(work)); },
      [this] { return compact(); }, [this] { refreshTransport(); });
  // The bar's button and the menu's "Cast…" go through the controls (consent first); a host may
  // give the menu entry another request.
  bar_->setAirPlayButton(airPlay_->makeButton(bar_));
  airPlayRequest_ = [this] { airPlay_->askVideoAirPlay(); };
  observer_ = model_->changes().observe([this](PlayerModelField field) { modelChanged(field); });
  downloadObserver_ = CaptionDownload::shared().changes().observe([this](auto) { updateNotices(); });
  wasPlaying_ = model_->isPlaying();
  qApp->installEventFilter(this);
  updateLayers();
  updateNotices();
  updateCaptions();
}

PlayerScreen::~PlayerScreen() {
  showStatistics(nullptr, nullptr);
  qApp->removeEventFilter(this);
  model_->changes().remove(observer_);
  airPlay_.reset();
  CaptionDownload::shared().changes().remove(downloadObserver_);
}

QueuedVideoRenderer::FrameSink PlayerScreen::frameSink() const { return video_->sink(); }

void PlayerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
  if (!refreshing_) {
    refreshing_ = true;
    refreshTransport();
    scheduleRefresh();
  }
}

void PlayerScreen::scheduleRefresh() {
  after(transportRefreshInterval, [this] {
    refreshTransport();
    scheduleRefresh();
  });
}

bool PlayerScreen::transportVisible(double at) const {
  return screen::transportVisible({.airPlayPreparing = model_->videoAirPlayPreparing(),
                                   .confirmVideoAirPlay = airPlay_ && airPlay_->confirmVideoAirPlay(),
                                   .confirmCompatibilityVideoAirPlay =
                                       airPlay_ && airPlay_->confirmCompatibilityVideoAirPlay(),
                                   .hasEngine = model_->engine() != nullptr,
                                   .playing = model_->isPlaying(),
                                   .scrubbing = scrubbing_.has_value(),
                                   .menuOpen = menuOpen_,
                                   .hovering = hovering_,
                                   .lastActivity = lastActivity_},
                                  at);
}

void PlayerScreen::refreshTransport() {
  const bool visible = transportVisible(now());
  if (visible == transportShown_) return;
  transportShown_ = visible;
  scrimFade_->setShown(visible);
  transportFade_->setShown(visible);
  volumeFade_->setShown(visible);
  if (backFade_) backFade_->setShown(visible);
  updateRow();
  updateCaptionLift();
  // Hidden during playback under the pointer: the pointer goes too, until the mouse next moves.
  if (!visible && hovering_) setCursor(Qt::BlankCursor);
}

void PlayerScreen::setScrubbing(std::optional<double> at) {
  if (scrubbing_ == at) return;
  scrubbing_ = at;
  row_->setScrubbing(at.has_value());
  refreshTransport();
}

void PlayerScreen::markActivity() {
  lastActivity_ = now();
  refreshTransport();
}

void PlayerScreen::report(Activity kind) {
  switch (kind) {
    case Activity::input:
      hovering_ = true;
      markActivity();
      break;
    case Activity::menuOpened:
      menuOpen_ = true;
      refreshTransport();
      break;
    case Activity::menuClosed:
      menuOpen_ = false;
      markActivity();
      break;
  }
}

void PlayerScreen::modelChanged(PlayerModelField field) {
  using F = PlayerModelField;
  airPlay_->modelChanged(field);
  switch (field) {
    case F::filled:
      video_->setFilled(model_->filled());
      flashFillLabel();
      break;
    case F::engine: updateCaptions(); [[fallthrough]];
    case F::state:
    case F::openError:
    case F::title:
    case F::retrySource:
    case F::retryPoint:
    case F::isRetrying:
      if (field == F::title) upNextShown_ = upNextDismissed_ = false;
      updateLayers();
      if (model_->isPlaying() != wasPlaying_) {
        wasPlaying_ = model_->isPlaying();
        refreshTransport();
      }
      break;
    case F::rampRate: updateLayers(); break;
    case F::hasPreviousEpisode:
    case F::hasNextEpisode: row_->refresh(); break;
    case F::pip: bar_->refresh(); break;
    case F::trackLanguages: updateChips(); break;
    case F::time:
    case F::chapters:
    case F::thumbnails:
    case F::speed: playhead_->refresh(); break;
    case F::session:
    case F::captions:
    case F::secondarySession:
    case F::captionsSwapped:
      bar_->refresh();
      updateChips();
      updateCaptions();
      break;
    case F::embeddedSubtitleStream:
    case F::embeddedSubtitleTimeline: updateCaptions(); break;
    case F::toggles: toggleFeedback_->toggled(model_->toggles().toPlaying); break;
    case F::captionNote:
    case F::captionOffer: updateNotices(); break;
    case F::videoAirPlayPreparing:
      updateNotices();
      refreshTransport();
      break;
    default: break;
  }
}

bool PlayerScreen::fillLabelShown() const { return fillLabelFade_->shown(); }

bool PlayerScreen::pictureInPictureSupported() const { return model_->pip() && model_->pip()->possible(); }

bool PlayerScreen::pictureInPictureActive() const { return model_->pip() && model_->pip()->active(); }

void PlayerScreen::seekBy(double delta) {
  model_->seek(model_->time() + delta, std::nullopt);
  showNote(screen::seekNote(seekNote_, delta, now()));
}

void PlayerScreen::note(std::string text) { showNote(plainNote(seekNote_, std::move(text), now())); }

void PlayerScreen::toggleFullScreen() {
  QWidget* window = this->window();
  if (window->isFullScreen())
    window->showNormal();
  else
    window->showFullScreen();
}

std::vector<MenuItem> PlayerScreen::menuItems() {
  return contextMenuItems(model_, {.search = search_,
                                   .back = back_,
                                   .fullScreen = window()->isFullScreen(),
                                   .toggleFullScreen = [this] { toggleFullScreen(); },
                                   .airPlay = airPlayRequest_,
                                   .airPlayCompatibility = [this] { airPlay_->askCompatibilityVideoAirPlay(); },
                                   .audioSubtitles = audioSubtitlesRequest_});
}

void PlayerScreen::setUpNextArtwork(
    std::function<platform::async::Async<std::optional<std::vector<std::uint8_t>>>(std::string url)> source) {
  upNextEnv_->artwork = std::move(source);
}

}  // namespace tamsel::player::screen
