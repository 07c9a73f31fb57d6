// The player screen's layers: what each shows as the model changes (the message, the captions, the
// notices, the notes, the audio question, the panel and sheets, the statistics).
#include "player/screen/player_screen.h"

#include <cmath>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/screen/caption_menu.h"
#include "player/captions/views/caption_overlay.h"
#include "player/chrome/fade.h"
#include "player/chrome/glide.h"
#include "player/chrome/player_status_notice.h"
#include "player/chrome/video_view.h"
#include "player/screen/audio_preference_ask.h"
#include "player/screen/caption_status.h"
#include "player/screen/custom_captions.h"
#include "player/screen/modal_layer.h"
#include "player/screen/playhead.h"
#include "player/screen/transport_bar.h"
#include "player/screen/volume_pill.h"
#include "player/stats/views/stats_overlay_host.h"
#include "player/stats/views/stats_overlay_panel.h"

namespace tamsel::player::screen {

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
    const auto& download = CaptionDownload::shared();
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

void PlayerScreen::flashFillLabel() {
  fillLabel_->setText(model_->filled() ? "Fill" : "Fit");
  fillLabelFade_->setShown(true);
  const std::uint64_t token = ++fillLabelToken_;
  place();
  after(1.0, [this, token] {
    if (fillLabelToken_ == token) fillLabelFade_->setShown(false);
  });
}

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
  closeOnCtrlW(*sheet);
  auto* box = new QVBoxLayout(sheet);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(new CustomCaptions(model_, [sheet] { sheet->close(); }, sheet));
  sheet->resize(480, 560);
  customCaptions_ = sheet;
  sheet->show();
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
