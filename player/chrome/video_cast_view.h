#pragma once
// VideoAirPlayView: what stands in for the picture while a title plays on an AirPlay receiver
// through the system player (a VideoAirPlaySession): the player's preview, a status line that
// follows whether the player presents on a receiver (rebuilt every second), the receiver picker and
// a short explanation.
//
// NativeAirPlayPlayer is the preview. Linux has no system player view that draws the cast player's
// picture, so it shows a still, with the inline controls (cast_inline_controls.h) along its bottom
// edge, which carry the transport while the sheet covers the window's; it is ready for display once it has been painted over a player whose
// item is ready. Its coordinator, VideoAirPlayRenderingHandoff, tells the session when that view has
// taken over, so the session drops the hidden layer it prepared the item with. Readiness reports may
// come from any thread and are handed to the main thread; a report of an older binding (another
// view, session or session generation) does nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "platform/cast/cast_player.h"
#include "player/chrome/cast_inline_controls.h"
#include "player/cast/cast_session.h"

class QAbstractButton;
class QLabel;
class QMenu;

namespace tamsel::player::chrome {

class NativeAirPlayPlayer;

class VideoAirPlayRenderingHandoff : public QObject {
 public:
  VideoAirPlayRenderingHandoff();
  ~VideoAirPlayRenderingHandoff() override;
  // Binds the view and the session at its current generation; the same view, session and
  // generation keep the binding (and its observation) as they are.
  void bind(NativeAirPlayPlayer& view, const std::shared_ptr<VideoAirPlaySession>& session);
  void disconnect();
  void handoffIfReady(std::uint64_t bindingID);
  std::uint64_t bindingID() const { return bindingID_; }
  bool observing() const { return static_cast<bool>(observation_); }

 private:
  std::shared_ptr<void> observation_;
  std::uint64_t bindingID_;
  QPointer<NativeAirPlayPlayer> renderer_;
  std::weak_ptr<VideoAirPlaySession> session_;
  std::optional<VideoAirPlaySession::RenderingHandoffToken> token_;
  std::function<bool()> readiness_;
};

class NativeAirPlayPlayer : public QWidget {
 public:
  explicit NativeAirPlayPlayer(std::shared_ptr<VideoAirPlaySession> session, QWidget* parent = nullptr);
  ~NativeAirPlayPlayer() override;
  // Sets the player again and binds again (the session's generation may have moved).
  void setSession(std::shared_ptr<VideoAirPlaySession> session);
  bool readyForDisplay() const { return ready_; }
  // `report` runs at once and on every change of readyForDisplay; dropping the token stops it.
  std::shared_ptr<void> observeReadyForDisplay(std::function<void()> report);
  // Reads the player's item again.
  void recheck();
  VideoAirPlayRenderingHandoff& coordinator() { return coordinator_; }
  platform::cast::CastPlayer* player() const { return player_; }
  // The inline controls, kept along the bottom edge (hidden while the preview is shorter).
  void setControls(QWidget* controls);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setReady(bool ready);
  void placeControls();

  std::shared_ptr<VideoAirPlaySession> session_;
  QWidget* controls_ = nullptr;
  platform::cast::CastPlayer* player_ = nullptr;
  bool painted_ = false;
  bool ready_ = false;
  std::shared_ptr<std::map<std::uint64_t, std::function<void()>>> observers_;
  std::uint64_t nextObserver_ = 0;
  VideoAirPlayRenderingHandoff coordinator_;
};

// The receiver picker: a button whose menu lists the offered receivers, the chosen one checked.
class VideoAirPlayRoutePicker : public QWidget {
 public:
  VideoAirPlayRoutePicker(platform::cast::CastPlayer& player, platform::cast::CastReceivers* receivers,
                          QWidget* parent = nullptr);
  QMenu& menu() const { return *menu_; }

 private:
  void fill();
  platform::cast::CastReceivers* receivers_;
  QMenu* menu_;
};

class VideoAirPlayView : public QWidget {
 public:
  // Waits `seconds` on the owner's clock, then runs `work` on the main thread while the view lives.
  using After = std::function<void(double seconds, std::function<void()> work)>;
  // The status line: where the title is ("Playing on NAME.", "Paused on NAME.", "Finished on NAME"),
  // or where to choose a receiver (the picker beside the line). `unmoved`: the line under it when
  // the receiver did not take a seek, naming where it is instead; empty otherwise.
  struct Status {
    std::string line;
    std::string unmoved;
    bool finished = false;
    bool operator==(const Status&) const = default;
  };
  static Status statusText(bool externalPlaybackActive, bool paused, const platform::cast::CastReceiverState& receiver,
                           double position);
  static int previewHeight(int availableWidth, int availableHeight);

  // `actions` carry the inline controls' play, pause and seek to the owner.
  VideoAirPlayView(std::shared_ptr<VideoAirPlaySession> session, After after,
                   platform::cast::CastReceivers* receivers = nullptr, CastTransportActions actions = {},
                   QWidget* parent = nullptr);
  NativeAirPlayPlayer& preview() const { return *preview_; }
  CastInlineControls& controls() const { return *controls_; }
  QLabel& status() const { return *status_; }
  QLabel& unmoved() const { return *unmoved_; }
  // "Play again here": shown once the title played to its end on the receiver; it plays the title in
  // the player window.
  QAbstractButton& playAgain() const { return *playAgain_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tick();
  std::shared_ptr<VideoAirPlaySession> session_;
  After after_;
  NativeAirPlayPlayer* preview_;
  CastInlineControls* controls_;
  QLabel* status_;
  QLabel* unmoved_;
  QAbstractButton* playAgain_;
};

}  // namespace tamsel::player::chrome
