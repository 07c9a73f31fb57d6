#pragma once
// PlayerScreen: the player's root view over a PlayerModel. Bottom to top: the picture (VideoView, fed
// by the engine's frame sink this screen hands out), the centred message, the buffering mark, the
// fill-mode label and hold-seek rate pill, the status notices, the transport's place and the seek
// note. It owns the rule that shows and hides the transport, the keys, clicks and pinch on the
// picture, and full screen. Every wait (transport refresh, seek note, fill label, single click) runs
// on the injected clock, so tests drive time; the clock's wakes are handed to the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/async/async.h"
#include "platform/os/clock.h"
#include "player/model/player_model.h"
#include "player/playback/queued_video_renderer.h"
#include "player/session/player_preferences.h"
#include "player/screen/audio_subtitles_panel.h"
#include "platform/ui/clock_wakes.h"
#include "player/screen/playback_options.h"
#include "player/screen/screen_rules.h"

class QLabel;

namespace tamsel::player::chrome {
class VideoView;
class PlayerStatusNotice;
class Fade;
class Glide;
}  // namespace tamsel::player::chrome
namespace tamsel::player::brand {
class BrandMotionView;
}
namespace tamsel::player {
class PlayerStats;
class StatsOverlayState;
}  // namespace tamsel::player
namespace tamsel::player::captions_views {
class CueOverlay;
}
namespace tamsel::player::stats_views {
class StatsOverlayHost;
}
namespace tamsel::player::browse {
class UpNextLayer;
struct BrowseEnvironment;
}  // namespace tamsel::player::browse

class QPushButton;

namespace tamsel::player::screen {

class CastControls;
class ToggleFeedback;
class VolumePill;
class Playhead;
class TransportBar;
class TransportRow;
class BackButtons;
class PresetChips;
class Scrim;
class OverlayGrid;

class PlayerScreen : public QWidget {
 public:
  using Action = std::function<void()>;
  PlayerScreen(std::shared_ptr<PlayerModel> model, platform::Clock& clock, Action search = {}, Action back = {},
               QWidget* parent = nullptr);
  ~PlayerScreen() override;

  // The frame sink the engine's renderers paint through (the host builds its engines on it).
  QueuedVideoRenderer::FrameSink frameSink() const;
  chrome::VideoView& video() const { return *video_; }

  bool transportShown() const { return transportShown_; }
  bool transportVisible(double now) const;
  void refreshTransport();
  const std::optional<SeekNote>& seekNote() const { return seekNote_; }
  void seekBy(double seconds);
  void note(std::string text);
  // Where the up-next card's still comes from (the host's image cache over the playing server);
  // without it the card shows its placeholder.
  void setUpNextArtwork(std::function<platform::async::Async<std::optional<std::vector<std::uint8_t>>>(std::string url)> source);
  // The activity sensor's reports (the application-wide event filter and menu tracking send them).
  enum class Activity { input, menuOpened, menuClosed };
  void report(Activity kind);
  void setScrubbing(std::optional<double> at);
  bool hovering() const { return hovering_; }
  bool compact() const { return isCompactScreen(width(), height()); }
  bool fillLabelShown() const;
  ToggleFeedback& toggleFeedback() const { return *toggleFeedback_; }
  void toggleFullScreen();
  // Asks the audio question once a title is open, unless the user was asked before. The
  // preferences outlive the screen.
  void askAudioWith(PlayerPreferences& preferences);
  // The picture-in-picture queries: whether this system has a controller for the title's picture at
  // all, and whether its window is open.
  bool pictureInPictureSupported() const;
  bool pictureInPictureActive() const;
  // The developer's margin grid, from "player.overlayGrid" in the standard defaults when the screen
  // was made.
  bool showsGrid() const { return grid_ != nullptr; }
  // How far the captions are lifted now (0 without a picture, with the transport hidden, or clear).
  double captionLift() const { return captionLift_; }
  // Where the captions stand now: they glide to the lift over 0.25 s (ease-out).
  double drawnCaptionLift() const;
  Playhead& playhead() const { return *playhead_; }
  TransportBar& transportBar() const { return *bar_; }
  TransportRow& transportRow() const { return *row_; }
  // The playback menu's items as they stand (the context menu and the transport's options menu).
  std::vector<MenuItem> menuItems();
  // What the menu's "Cast…" and "Audio & Subtitles…" open; empty leaves the item disabled.
  void setAirPlayRequest(Action request) { airPlayRequest_ = std::move(request); }
  void setAudioSubtitlesRequest(Action request) { audioSubtitlesRequest_ = std::move(request); }
  // Lets the menu's "Audio & Subtitles…" open the panel over the screen; the services outlive it.
  void enableAudioSubtitles(AudioSubtitlesPanel::Services services);
  // The panel while it is open (not while it fades out).
  AudioSubtitlesPanel* audioSubtitlesPanel() const;
  // The custom captions picker as a sheet over the window, until it is done.
  void showCustomCaptions();
  QWidget* customCaptionsSheet() const { return customCaptions_; }
  // The AirPlay button, consent, sheet and alert; the transport bar places airPlay().makeButton()
  // and the context menu calls its ask entries.
  CastControls& airPlay() const { return *airPlay_; }
  // The statistics overlay over this screen: its panel, its keys and copy, the captions moved aside
  // and the seek note clear of it while it shows. Absent unless both are handed in; the host keeps
  // both and hands them before the screen goes (or none, to take the overlay away).
  void showStatistics(PlayerStats* stats, StatsOverlayState* state);
  stats_views::StatsOverlayHost* statistics() const { return statsHost_.get(); }
  // Whether the overlay shows now (a state is there and its level is not off).
  bool statisticsShown() const;
  // A failure met before the model opened anything (the host could not start the title): the
  // centred message says it in place of "Opening …", which it contradicted; none clears it.
  void setStartFailure(std::optional<std::string> text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double now() const { return wakes_.now(); }
  void after(double seconds, std::function<void()> work) { wakes_.after(seconds, std::move(work)); }
  void scheduleRefresh();
  void modelChanged(PlayerModelField field);
  void updateLayers();
  void updateNotices();
  void updateCaptions();
  void moveCaptions();  // to the drawn lift, and aside while the statistics show
  void flashFillLabel();
  void showNote(SeekNote note);
  void markActivity();
  void singleClick();
  void place();
  void stackLayers();  // the layers' order, bottom to top, with the modal ones over all
  void orderTabs();    // the Tab chain in reading order

  std::shared_ptr<PlayerModel> model_;
  Action search_, back_;
  Action airPlayRequest_, audioSubtitlesRequest_;
  platform::ui::ClockWakes wakes_;
  std::uint64_t observer_ = 0;
  std::uint64_t downloadObserver_ = 0;

  // View-local state.
  std::optional<double> scrubbing_;
  double lastActivity_;
  bool hovering_ = false;
  bool menuOpen_ = false;
  bool transportShown_ = true;
  bool wasPlaying_ = false;
  bool refreshing_ = false;  // the refresh loop is armed
  std::optional<SeekNote> seekNote_;
  std::uint64_t fillLabelToken_ = 0;
  std::uint64_t clickToken_ = 0;
  bool upNextShown_ = false;
  bool upNextDismissed_ = false;  // the card was cancelled for this title
  double pinch_ = 1;

  chrome::VideoView* video_;
  captions_views::CueOverlay* captions_ = nullptr;  // the caption or embedded-subtitle overlay over the picture
  std::unique_ptr<browse::BrowseEnvironment> upNextEnv_;  // the card's: the main actor, no session
  browse::UpNextLayer* upNext_ = nullptr;  // the skip button and the up-next card over the picture
  QWidget* message_;
  QLabel* messageText_;
  std::optional<std::string> startFailure_;
  QPushButton* retryButton_;
  QWidget* reconnecting_;
  QWidget* buffering_;
  QLabel* fillLabel_;
  QLabel* rampPill_;
  QWidget* notices_;
  chrome::PlayerStatusNotice* notice_ = nullptr;  // AirPlay preparing, or the caption notice
  QWidget* transport_;  // the transport column's place; its bar arrives with the transport views
  Playhead* playhead_;  // the bar's leading part
  TransportBar* bar_;
  TransportRow* row_;
  BackButtons* backButtons_ = nullptr;
  PresetChips* chips_;
  void updateChips();
  QLabel* seekNoteView_;
  ToggleFeedback* toggleFeedback_;
  VolumePill* volume_;
  QWidget* audioQuestion_ = nullptr;
  QPointer<QWidget> customCaptions_;
  std::unique_ptr<AudioSubtitlesPanel::Services> panelServices_;
  QPointer<AudioSubtitlesPanel> panel_;
  std::unique_ptr<chrome::Fade> panelFade_;  // 0.15 s in and out; the panel goes once faded out
  bool askAudio_ = false;  // the question is up (until answered)
  Scrim* scrim_;
  OverlayGrid* grid_ = nullptr;
  std::unique_ptr<chrome::Fade> scrimFade_, transportFade_, volumeFade_, seekNoteFade_, fillLabelFade_, audioQuestionFade_;
  std::unique_ptr<chrome::Fade> rowFade_, backFade_, captionsFade_;
  // The caption layer's lift clear of the transport and its fading under the scrub callout.
  bool calloutShown_ = false;
  bool wasCompact_ = false;
  ScreenRect chipFrame_{};
  double captionLift_ = 0;
  std::unique_ptr<chrome::Glide> captionGlide_;
  void updateCaptionLift();
  void updateRow();
  std::unique_ptr<CastControls> airPlay_;
  std::unique_ptr<stats_views::StatsOverlayHost> statsHost_;
  StatsOverlayState* statsState_ = nullptr;
  std::uint64_t statsObserver_ = 0;
};

}  // namespace tamsel::player::screen
