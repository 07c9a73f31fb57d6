#include "player/screen/player_screen.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand_motion_view.h"
#include "player/chrome/player_status_notice.h"
#include "player/chrome/video_view.h"
#include "player/model/picture_in_picture.h"
#include "player/captions/views/caption_menu.h"
#include "player/captions/views/caption_overlay.h"
#include "player/screen/cast_controls.h"
#include "player/screen/caption_status.h"
#include "player/screen/custom_captions.h"
#include "player/screen/audio_preference_ask.h"
#include "player/chrome/fade.h"
#include "player/chrome/glide.h"
#include "player/screen/feedback.h"
#include "player/screen/playhead.h"
#include "player/screen/scrub/scrubber.h"
#include <QToolButton>

#include "player/screen/transport_bar.h"
#include "player/screen/screen_layers.h"
#include "player/screen/volume_pill.h"
#include "player/browse/browse_environment.h"
#include "player/browse/up_next_layer.h"
#include "player/stats/views/stats_overlay_host.h"
#include "player/stats/views/stats_overlay_panel.h"

namespace tamsel::player::screen {

namespace {

QLabel* pill(QWidget* parent, const char* name, double size, QFont::Weight weight) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSizeF(brand::BrandFont::qtPoints(size));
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
  setFocusPolicy(Qt::StrongFocus);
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
  callout.setPointSizeF(brand::BrandFont::qtPoints(12));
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
  bufferingBox->addWidget(new brand::BrandMotionView(44, brand::honey()));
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
  airPlay_ = std::make_unique<AirPlayControls>(
      *this, model_, [this](double seconds, std::function<void()> work) { after(seconds, std::move(work)); },
      [this] { return compact(); }, [this] { refreshTransport(); });
  // The bar's button and the menu's "Cast…" go through the controls (consent first); a host may
  // give the menu entry another request.
  bar_->setAirPlayButton(airPlay_->makeButton(bar_));
  airPlayRequest_ = [this] { airPlay_->askVideoAirPlay(); };
  observer_ = model_->changes().observe([this](PlayerModelField field) { modelChanged(field); });
  downloadObserver_ = captions_views::CaptionDownload::shared().changes().observe([this](auto) { updateNotices(); });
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
  captions_views::CaptionDownload::shared().changes().remove(downloadObserver_);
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

void PlayerScreen::updateLayers() {
  const bool engine = model_->engine() != nullptr;
  video_->setVisible(engine);
  volume_->setEnabled(engine);
  if (audioQuestionFade_) audioQuestionFade_->setShown(askAudio_ && engine);
  auto text = screenMessage(model_->openError(), model_->title(), model_->state(), engine);
  if (startFailure_ && !engine && !model_->openError()) text = startFailure_;
  messageText_->setText(QString::fromStdString(text.value_or("")));
  // While retrying the model cannot retry, so the button gives way to the progress row.
  retryButton_->setVisible(model_->canRetry());
  reconnecting_->setVisible(model_->isRetrying());
  message_->setVisible(text.has_value() || model_->isRetrying());
  buffering_->setVisible(engine && model_->state().kind == PlaybackEngineState::Kind::buffering &&
                         !model_->openError());
  playhead_->refresh();
  bar_->refresh();
  row_->refresh();
  updateRow();
  updateChips();
  const double rate = model_->rampRate();
  if (rate != 0)
    rampPill_->setText(QString(rate > 0 ? "\u00BB" : "\u00AB") + " " + QString::number(int(std::abs(rate))) +
                       "\u00D7");
  rampPill_->setVisible(rate != 0);
  place();
}

void PlayerScreen::updateChips() {
  // Above the bar on a large screen only, with an engine and at least one preset.
  chips_->refresh(panelServices_.get());
  chips_->setVisible(!compact() && model_->engine() && chips_->hasPresets());
}

void PlayerScreen::updateCaptionLift() {
  // Laid out as the overlay lays it out (the house style, default metrics) in the picture's area.
  const QRect picture = video_->geometry();
  double lift = 0;
  if (!picture.isEmpty()) {
    const QSize shown = video_->picture().size();
    const std::optional<PictureSize> display =
        shown.isEmpty() ? std::nullopt : std::optional(PictureSize{double(shown.width()), double(shown.height())});
    const auto layout = captions_views::CueOverlay::layout(QSizeF(picture.size()), display, CaptionStyle::tamsel(),
                                                          captions_views::CaptionMetrics::standard());
    const auto frameOf = [this](QWidget* widget) {
      const QPoint at = widget->mapTo(this, QPoint(0, 0));
      return ScreenRect{double(at.x()), double(at.y()), double(widget->width()), double(widget->height())};
    };
    const double left = picture.x() + layout.block.x;
    lift = screen::captionLift(picture.y() + layout.block.bottom(), left, left + layout.block.width, transportShown_,
                               frameOf(bar_), chipFrame_);
  }
  captionLift_ = lift;
  // The cues move (aside while the statistics show, gliding to its lift); their layout stays.
  // Captions that come stand at the lift at once.
  if (!captions_) {
    captionGlide_->jump(lift);
    return;
  }
  captionGlide_->setTarget(lift);
  moveCaptions();
}

double PlayerScreen::drawnCaptionLift() const { return captionGlide_->value(); }

void PlayerScreen::moveCaptions() {
  if (captions_) captions_->setShift({statisticsShown() ? -204 : 0, -int(std::round(captionGlide_->value()))});
}

void PlayerScreen::updateRow() {
  // The centre row: with an engine, not buffering, no open error, and the transport shown.
  rowFade_->setShown(model_->engine() && model_->state().kind != PlaybackEngineState::Kind::buffering &&
                     !model_->openError() && transportShown_);
}

void PlayerScreen::updateCaptions() {
  captionsFade_.reset();
  delete captions_;
  captions_ = nullptr;
  const auto engine = model_->engine();
  if (!engine) return;
  // The overlay reads the playhead from the engine and the picture's size from the frames shown.
  captions_views::OverlayEngine clock{
      [weak = std::weak_ptr(engine)] { auto e = weak.lock(); return e ? e->currentTime() : 0.0; },
      [video = video_]() -> std::optional<PictureSize> {
        const QSize size = video->picture().size();
        if (size.isEmpty()) return std::nullopt;
        return PictureSize{double(size.width()), double(size.height())};
      }};
  const auto& session = model_->session();
  if (model_->embeddedSubtitleStream()) {
    // A subtitle track of the title or the server takes the place of the generated captions.
    if (const auto& timeline = model_->embeddedSubtitleTimeline())
      captions_ = new captions_views::EmbeddedSubtitleOverlay(
          clock, std::make_shared<const EmbeddedSubtitleTimeline>(*timeline), captions_views::CaptionMetrics::standard(),
          CaptionStyle::tamsel(), this);
  } else if (session && model_->captions()) {
    const auto& second = model_->secondarySession();
    captions_ = new captions_views::CaptionOverlay(
        clock, std::shared_ptr<const CaptionTimeline>(session, &session->timeline()), *model_->captions(),
        CaptionStyle::tamsel(), second ? std::shared_ptr<const CaptionTimeline>(second, &second->timeline()) : nullptr,
        model_->captionsSwapped(), captions_views::CaptionMetrics::standard(), this);
  }
  if (captions_) {
    captions_->setObjectName("captions");
    captions_->show();
    captionsFade_ = std::make_unique<chrome::Fade>(*captions_, wakes_.clock(), 0.15, !calloutShown_);
  }
  place();
}

void PlayerScreen::updateNotices() {
  delete notice_;
  notice_ = nullptr;
  // Preparing AirPlay takes the place of the caption notice.
  if (model_->videoAirPlayPreparing()) {
    notice_ = new chrome::PlayerStatusNotice("Preparing to Cast Video\u2026", std::nullopt, [] {});
  } else {
    const auto& download = captions_views::CaptionDownload::shared();
    const auto& offer = model_->captionOffer();
    if (auto content = captionStatusNotice(model_->captionNote(), offer ? std::optional(offer->title) : std::nullopt,
                                           download.fraction(), download.stalledInOtherApp())) {
      std::function<void()> action = [] {};
      // The model clears its offer before running it, so a second press finds none and does nothing.
      if (content->actionTitle) action = [model = std::weak_ptr(model_)] {
          if (auto m = model.lock()) m->acceptCaptionOffer();
        };
      notice_ = new chrome::PlayerStatusNotice(content->text, content->actionTitle, std::move(action));
    }
  }
  if (notice_) notices_->layout()->addWidget(notice_);
  notices_->setVisible(notice_ != nullptr);
  place();
}

bool PlayerScreen::fillLabelShown() const { return fillLabelFade_->shown(); }

bool PlayerScreen::pictureInPictureSupported() const { return model_->pip() && model_->pip()->possible(); }

bool PlayerScreen::pictureInPictureActive() const { return model_->pip() && model_->pip()->active(); }

void PlayerScreen::flashFillLabel() {
  fillLabel_->setText(model_->filled() ? "Fill" : "Fit");
  fillLabelFade_->setShown(true);
  fillLabel_->raise();
  const std::uint64_t token = ++fillLabelToken_;
  place();
  after(1.0, [this, token] {
    if (fillLabelToken_ == token) fillLabelFade_->setShown(false);
  });
}

void PlayerScreen::seekBy(double delta) {
  model_->seek(model_->time() + delta, std::nullopt);
  showNote(screen::seekNote(seekNote_, delta, now()));
}

void PlayerScreen::note(std::string text) { showNote(plainNote(seekNote_, std::move(text), now())); }

void PlayerScreen::showNote(SeekNote note) {
  seekNote_ = std::move(note);
  seekNoteView_->setText(QString::fromStdString(seekNote_->text));
  seekNoteFade_->setShown(true);
  place();
  // Each new note restarts the wait; an older note's wake finds a newer token and leaves it.
  after(seekNoteShown, [this, token = seekNote_->token] {
    if (seekNote_ && seekNote_->token == token) {
      seekNote_.reset();
      seekNoteFade_->setShown(false);
    }
  });
}

void PlayerScreen::askAudioWith(PlayerPreferences& preferences) {
  if (preferences.asked() || audioQuestion_) return;
  askAudio_ = true;
  audioQuestion_ = new AudioPreferenceAsk(preferences, [this] {
    askAudio_ = false;
    updateLayers();  // fades out; the answered question stays hidden
  }, {}, this);
  audioQuestionFade_ = std::make_unique<chrome::Fade>(*audioQuestion_, wakes_.clock(), 0.25, false);
  updateLayers();
}

void PlayerScreen::enableAudioSubtitles(AudioSubtitlesPanel::Services services) {
  panelServices_ = std::make_unique<AudioSubtitlesPanel::Services>(services);
  updateChips();
  place();
  setAudioSubtitlesRequest([this] {
    if (audioSubtitlesPanel()) return;
    if (!panel_) {
      panelFade_.reset();
      panel_ = new AudioSubtitlesPanel(
          model_, *panelServices_,
          [this] {
            if (!audioSubtitlesPanel()) return;
            panelFade_->setShown(false);
            setFocus();
          },
          [this] { showCustomCaptions(); }, this);
      // It fades in and out over 0.15 s, and goes once faded out; opened again meanwhile, it turns back.
      panelFade_ = std::make_unique<chrome::Fade>(*panel_, wakes_.clock(), 0.15, false);
      panelFade_->whenHidden([this] {
        if (panel_) panel_->deleteLater();
        panel_ = nullptr;
      });
      place();
    }
    panelFade_->setShown(true);
    panel_->setFocus();
  });
}

AudioSubtitlesPanel* PlayerScreen::audioSubtitlesPanel() const {
  return panel_ && panelFade_->shown() ? panel_.data() : nullptr;
}

void PlayerScreen::showCustomCaptions() {
  if (customCaptions_) return;
  auto* sheet = new QDialog(this);
  sheet->setObjectName("customCaptionsSheet");
  sheet->setWindowTitle(tr("Captions"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* box = new QVBoxLayout(sheet);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(new CustomCaptions(model_, [sheet] { sheet->close(); }, sheet));
  sheet->resize(480, 560);
  customCaptions_ = sheet;
  sheet->show();
}

void PlayerScreen::toggleFullScreen() {
  QWidget* window = this->window();
  if (window->isFullScreen())
    window->showNormal();
  else
    window->showFullScreen();
}

void PlayerScreen::keyPressEvent(QKeyEvent* event) {
  KeyPress press;
  switch (event->key()) {
    case Qt::Key_Space: press.key = KeyPress::Key::space; break;
    case Qt::Key_Escape: press.key = KeyPress::Key::escape; break;
    case Qt::Key_Left: press.key = KeyPress::Key::left; break;
    case Qt::Key_Right: press.key = KeyPress::Key::right; break;
    case Qt::Key_Up: press.key = KeyPress::Key::up; break;
    case Qt::Key_Down: press.key = KeyPress::Key::down; break;
    default: break;
  }
  // The character bindings answer the first press only; the named keys repeat.
  if (press.key == KeyPress::Key::none && event->isAutoRepeat()) return QWidget::keyPressEvent(event);
  press.text = event->text().toStdString();
  press.modifiers = (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
  const auto& engine = model_->engine();
  const KeyAction action = keyAction(press, {.upNextShown = upNextShown_,
                                             .hasUpNext = model_->upNext().has_value(),
                                             .canSwapCaptions = model_->canSwapCaptions(),
                                             .duration = engine ? engine->duration() : std::nullopt,
                                             .fullScreen = window()->isFullScreen()});
  using K = KeyAction::Kind;
  switch (action.kind) {
    case K::pass: return QWidget::keyPressEvent(event);
    case K::playUpNext:
      if (model_->upNext()->play) model_->upNext()->play();
      break;
    case K::togglePlay: model_->togglePlay(); break;
    case K::toggleMute: model_->toggleMute(); break;
    case K::seekBy: seekBy(action.amount); break;
    case K::seekTo: model_->seek(action.amount, std::nullopt); break;
    case K::swapCaptions: model_->swapCaptions(); break;
    case K::step: model_->step(int(action.amount)); break;
    case K::dismissUpNext: upNextShown_ = false, upNextDismissed_ = true; break;
    case K::leaveFullScreen: toggleFullScreen(); break;
  }
  if (action.note) note(*action.note);
  if (action.markActivity) markActivity();
  event->accept();
}

std::vector<MenuItem> PlayerScreen::menuItems() {
  return contextMenuItems(model_, {.search = search_,
                                   .back = back_,
                                   .fullScreen = window()->isFullScreen(),
                                   .toggleFullScreen = [this] { toggleFullScreen(); },
                                   .airPlay = airPlayRequest_,
                                   .audioSubtitles = audioSubtitlesRequest_});
}

void PlayerScreen::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setObjectName("contextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fillMenu(*menu, menuItems());
  // A tracked menu keeps the transport up; closing it counts as input.
  connect(menu, &QMenu::aboutToShow, this, [this] { report(Activity::menuOpened); });
  connect(menu, &QMenu::aboutToHide, this, [this] { report(Activity::menuClosed); });
  menu->popup(event->globalPos());
  event->accept();
}

void PlayerScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // The single click waits out the double-click interval, so a double click never also toggles play.
  const std::uint64_t token = ++clickToken_;
  after(QApplication::doubleClickInterval() / 1000.0, [this, token] {
    if (clickToken_ == token) singleClick();
  });
}

void PlayerScreen::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  ++clickToken_;  // the pending single click of the first press is void
  toggleFullScreen();
}

void PlayerScreen::singleClick() {
  hovering_ = true;
  lastActivity_ = now();
  if (upNextShown_ && model_->upNext() && model_->upNext()->play) return model_->upNext()->play();
  model_->togglePlay();
}

void PlayerScreen::wheelEvent(QWheelEvent* event) {
  // Control + wheel stands for the pinch where the platform sends no zoom gesture.
  if (!(event->modifiers() & Qt::ControlModifier) || !model_->engine()) return QWidget::wheelEvent(event);
  if (event->angleDelta().y() != 0) model_->setFilled(event->angleDelta().y() > 0);
  event->accept();
}

bool PlayerScreen::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::BeginNativeGesture) pinch_ = 1;
      if (gesture->gestureType() == Qt::ZoomNativeGesture) pinch_ *= 1 + gesture->value();
      if (gesture->gestureType() == Qt::EndNativeGesture && model_->engine() && std::abs(pinch_ - 1) >= 0.1)
        model_->setFilled(pinch_ > 1);
      return true;
    }
    case QEvent::Enter: hovering_ = true; break;
    case QEvent::Leave:
      hovering_ = false;
      refreshTransport();
      break;
    default: break;
  }
  return QWidget::event(event);
}

bool PlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  // Observes the application's input and never consumes it: a key in the player's window, or a
  // click, drag, wheel or real move over the screen, while the window is the active one.
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::Wheel)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != window() || !window()->isActiveWindow() ||
      QGuiApplication::applicationState() != Qt::ApplicationActive)
    return false;
  if (type != QEvent::KeyPress) {
    if (widget != this && !isAncestorOf(widget)) return false;
    if (type == QEvent::MouseMove) {
      unsetCursor();  // the pointer hidden with the transport comes back on any move
      static thread_local QPointF last;
      const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
      if (at == last) return false;
      last = at;
    }
  }
  report(Activity::input);
  return false;
}

void PlayerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  airPlay_->relayout();
}

void PlayerScreen::setUpNextArtwork(
    std::function<platform::async::Async<std::optional<std::vector<std::uint8_t>>>(std::string url)> source) {
  upNextEnv_->artwork = std::move(source);
}

void PlayerScreen::place() {
  const QRect all = rect();
  const bool small = compact();
  video_->setGeometry(all);
  scrim_->setGeometry(all);
  if (captions_) {
    captions_->setGeometry(all);
    captions_->raise();
  }
  upNext_->setGeometry(all);
  upNext_->raise();
  // The chips row's last frame counts until the compact state changes.
  if (small != wasCompact_) chipFrame_ = {};
  wasCompact_ = small;
  // The message column takes the width inside the side padding, so a long failure wraps there.
  const int messageWidth = std::max(0, all.width() - 2 * (small ? 10 : 32));
  const int messageHeight = std::min(all.height(), message_->layout()->totalHeightForWidth(messageWidth));
  message_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(messageWidth, messageHeight), all));
  buffering_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(76, 76), all));
  fillLabel_->adjustSize();
  fillLabel_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, fillLabel_->sizeHint(), all));
  rampPill_->adjustSize();
  rampPill_->move((width() - rampPill_->width()) / 2, 60);
  // Notices: 10 / 32 points at the sides and 48 / 60 from the top.
  const int side = small ? 10 : 32, top = small ? 48 : 60;
  const int noticeWidth = std::max(0, width() - 2 * side);
  const int noticeHeight =
      notice_ ? std::max(notice_->sizeHint().height(),
                         notice_->heightForWidth(std::min(noticeWidth, chrome::PlayerStatusNotice::maxWidth)))
              : 0;
  notices_->setGeometry(side, top, noticeWidth, noticeHeight);
  playhead_->setCompact(small);
  bar_->setCompact(small);
  row_->setCompact(small);
  row_->setGeometry(0, 0, width(), height());
  if (backButtons_) {
    backButtons_->setCompact(small);
    backButtons_->move(small ? 10 : 32, small ? 10 : 32);
  }
  const int column = small ? 10 : 32, bottom = small ? 4 : 34;
  // The column: the chips row (large screens) over the bar, 12 points apart.
  static_cast<QVBoxLayout*>(transport_->layout())->setSpacing(small ? 0 : 12);
  const bool chipsShown = !small && model_->engine() && chips_->hasPresets();
  chips_->setVisible(chipsShown);
  const int columnHeight = 64 + (chipsShown ? chips_->height() + 12 : 0);
  transport_->setGeometry(column, height() - bottom - columnHeight, std::max(0, width() - 2 * column), columnHeight);
  if (chipsShown) {
    transport_->layout()->activate();
    const QPoint at = chips_->mapTo(this, QPoint(0, 0));
    chipFrame_ = {double(at.x()), double(at.y()), double(chips_->width()), double(chips_->height())};
  }
  toggleFeedback_->move((width() - toggleFeedback_->width()) / 2, (height() - toggleFeedback_->height()) / 2);
  if (audioQuestion_) {
    audioQuestion_->adjustSize();
    audioQuestion_->move((width() - audioQuestion_->width()) / 2, 14);
    audioQuestion_->raise();
  }
  volume_->adjustSize();
  volume_->move(width() - side - volume_->width(), small ? 10 : 32);
  seekNoteView_->adjustSize();
  seekNoteView_->move(width() - (statisticsShown() ? 436 : 28) - seekNoteView_->width(), 72);
  row_->raise();  // the base stack's centre row, under every overlay
  for (QWidget* top : {static_cast<QWidget*>(buffering_), static_cast<QWidget*>(fillLabel_),
                       static_cast<QWidget*>(rampPill_), notices_, static_cast<QWidget*>(scrim_), transport_,
                       static_cast<QWidget*>(volume_), static_cast<QWidget*>(seekNoteView_)})
    top->raise();
  // Above the centre row, which spans the screen: under it Library and Search took no clicks.
  if (backButtons_) backButtons_->raise();
  // The modal panel lies over everything but the statistics: under the transport layers its card
  // had the preset chips and the bar drawn across its rows, which took the clicks meant for them.
  if (panel_) {
    panel_->setGeometry(all);
    panel_->raise();
  }
  // The statistics panel lies over the whole layered content.
  if (statsHost_ && statsHost_->panel()) statsHost_->panel()->raise();
  if (grid_) {
    grid_->setGeometry(all);
    grid_->raise();
  }
  updateCaptionLift();
}

void PlayerScreen::setStartFailure(std::optional<std::string> text) {
  if (startFailure_ == text) return;
  startFailure_ = std::move(text);
  updateLayers();
  place();  // the message's height follows its text
}

bool PlayerScreen::statisticsShown() const {
  return statsState_ && statsState_->level() != StatsOverlayState::Level::off;
}

void PlayerScreen::showStatistics(PlayerStats* stats, StatsOverlayState* state) {
  statsHost_.reset();
  if (statsState_) statsState_->changes().remove(statsObserver_);
  statsState_ = nullptr;
  statsHost_ = stats_views::statsOverlay(
      *this, stats, state,
      {{&wakes_.clock(), &model_->mainActor(), model_->defaults().get()}, stats_views::makeStatsPanel});
  if (statsHost_) {
    statsState_ = state;
    statsObserver_ = state->changes().observe([this](StatsOverlayState::Field field) {
      if (field == StatsOverlayState::Field::level) place();
    });
  }
  place();
}

}  // namespace tamsel::player::screen
