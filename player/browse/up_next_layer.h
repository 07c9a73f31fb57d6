#pragma once
// The player's up-next place, laid over the whole picture: in its bottom-trailing corner (28 points
// from the trailing edge, 96 from the bottom or above the host's controls, 12 apart) the skip button while the playhead is in an
// intro or recap, and the up-next card while upNextShown holds.
//
// UpNextCard: the next episode's 16:9 still (180 wide), "Next episode in <n>" counting down from 10
// once a second on the given clock, its title, detail, "Play now" and "Cancel", on the transport
// surface (520 wide, 14-point corners). At 0 it plays the next episode; a card that leaves the
// screen first never plays, and one that comes back starts again at 10.
// SkipButton: "Skip intro" or "Skip recap" on a honey capsule; it seeks to the segment's end.
//
// The layer follows a PlayerModel (follow()) or the inputs a test gives (update()). `dismissed`
// belongs to the host (the player screen); the layer only ever sets it, through `dismiss`.
#include <functional>
#include <memory>
#include <optional>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/browse/browse_environment.h"
#include "player/browse/up_next_rules.h"
#include "player/model/up_next.h"

namespace tamsel::player {
class PlayerModel;
}

namespace tamsel::player::browse {

class UpNextCard : public QWidget {
 public:
  static constexpr int countdownSeconds = 10;
  UpNextCard(const BrowseEnvironment& env, UpNext next, std::function<void()> cancel, platform::Clock& clock,
             QWidget* parent = nullptr);
  ~UpNextCard() override;
  int remaining() const { return remaining_; }
  QLabel& countdown() const { return *countdown_; }
  QAbstractButton& playNow() const { return *playNow_; }
  QPushButton& cancel() const { return *cancel_; }
  // Ends the countdown without playing (the card is leaving the screen).
  void stop();

 private:
  void showRemaining();

  UpNext next_;
  int remaining_ = countdownSeconds;
  QLabel* countdown_ = nullptr;
  QAbstractButton* playNow_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::optional<platform::async::Task<void>> task_;
};

class SkipButton : public QPushButton {
 public:
  SkipButton(const MediaSegment& segment, std::function<void()> skip, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
};

class UpNextLayer : public QWidget {
 public:
  struct Host {
    std::function<bool()> dismissed;           // the host's flag
    std::function<void()> dismiss;             // sets it to true
    std::function<void(double to)> seek;       // the model's seek, the playing state left as it is
    std::function<void(bool shown)> shownChanged;  // UpNextShown
  };
  UpNextLayer(const BrowseEnvironment& env, platform::Clock& clock, Host host, QWidget* parent = nullptr);
  ~UpNextLayer() override;

  // What the playing title shows now: its time, whether it ended, its next title and its segments.
  void update(const UpNextInputs& inputs, const std::optional<UpNext>& next, const std::vector<MediaSegment>& segments);
  // Follows the model's time, state, next title, segments and chapters from now on (main thread).
  void follow(PlayerModel& model);

  // The room the host's controls take at the bottom (the player's chips row and bar, 12 points
  // above them): the card and the button stand above it, and never less than 96 points up.
  void setBottomReserve(int points);
  int bottomReserve() const { return bottomReserve_; }

  bool shown() const { return card_ != nullptr; }
  UpNextCard* card() const { return card_; }
  SkipButton* skip() const { return skip_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void removeCard();

  const BrowseEnvironment& env_;
  platform::Clock& clock_;
  Host host_;
  UpNextCard* card_ = nullptr;
  SkipButton* skip_ = nullptr;
  int bottomReserve_ = 96;
  std::optional<MediaSegment> skipping_;
  std::uint64_t followToken_ = 0;
  std::weak_ptr<PlayerModel> followed_;
};

}  // namespace tamsel::player::browse
