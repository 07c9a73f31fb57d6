#pragma once
// The system player that plays a URL on a cast receiver ("external playback"), and the receivers on
// offer. Linux has no AirPlay sender: the interface is what the native AirPlay session calls, the
// in-memory twin (cast_player_memory.h) scripts it for tests. Nothing here casts to a TV.
//
// The shape follows the session's needs: an asset is created from a URL and its properties loaded
// asynchronously (loads end with CastError when cancelLoading() runs meanwhile); the asset's item
// becomes the current item, whose status is polled; an exact seek reports whether it finished
// (cancelPendingSeeks() makes a pending one report false); a preparation layer reports when the
// first frame can be displayed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"

namespace tamsel::platform::cast {

// An error of the player's own loads (the session never shows its text to the user).
struct CastError {
  std::string message;
  std::string description() const { return message; }
};

enum class CastItemStatus { unknown, readyToPlay, failed };

// The player's time-control status: paused, asked to play but not presenting yet, or playing.
enum class CastTimeControl { paused, waitingToPlay, playing };

// One option of the asset's legible group: its rendition NAME (the "m3u8/NAME" metadata) and
// language, in the playlist's order.
struct CastRendition {
  std::optional<std::string> name;
  std::string language;
  bool operator==(const CastRendition&) const = default;
};

struct CastSize {
  double width = 0;
  double height = 0;
};

// What the receiver an item plays on reports beyond the transport: its name, that it played the
// item to its end (and stays there until played again), and the target of a seek it did not take
// after it was asked again (currentTime() is then where it really is).
struct CastReceiverState {
  std::optional<std::string> receiver;
  bool finished = false;
  std::optional<double> unmovedSeek;
  bool operator==(const CastReceiverState&) const = default;
};

class CastPlayer {
 public:
  // Holds one end-of-item registration; dropping it unregisters, and once it is gone its handler
  // is not running and is not called again.
  using EndToken = std::shared_ptr<void>;

  virtual ~CastPlayer() = default;

  // The player.
  virtual void setExternalPlaybackAllowed(bool allowed) = 0;
  // True while the current item presents on a receiver rather than on this machine.
  virtual bool isExternalPlaybackActive() const = 0;
  virtual void setVolume(float volume) = 0;
  virtual float volume() const = 0;
  virtual void setMuted(bool muted) = 0;
  virtual bool isMuted() const = 0;
  virtual void pause() = 0;
  virtual void playImmediately(float rate) = 0;
  // True while the time-control status is paused.
  virtual bool isPaused() const = 0;
  virtual CastTimeControl timeControlStatus() const = 0;
  // The current item's media time in seconds.
  virtual double currentTime() const = 0;
  // Exact seek (zero tolerance both sides) of the current item; true when it finished.
  virtual async::Async<bool> seek(double seconds) = 0;
  // Nothing while the item plays on this machine.
  virtual CastReceiverState receiverState() const { return {}; }
  // `ended` runs each time the current item plays to its end, on whichever thread saw the end: a
  // handler that touches a main-actor owner hops there itself.
  EndToken observeItemEnd(std::function<void()> ended);

  // The asset: created from a URL with no options, replacing any earlier one.
  virtual void createAsset(const std::string& url) = 0;
  virtual async::Async<std::expected<bool, CastError>> loadPlayable() = 0;
  // Seconds; not finite when the asset's duration is indefinite.
  virtual async::Async<std::expected<double, CastError>> loadDuration() = 0;
  virtual async::Async<std::expected<std::size_t, CastError>> loadVideoTrackCount() = 0;
  // None when the asset has no legible group.
  virtual async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> loadLegibleGroup() = 0;
  virtual void cancelLoading() = 0;

  // The item of the current asset: attachItem() makes it the current item, clearItem() leaves none.
  virtual void attachItem() = 0;
  virtual void clearItem() = 0;
  virtual bool hasItem() const = 0;
  virtual CastItemStatus itemStatus() const = 0;
  virtual CastSize presentationSize() const = 0;
  // Seconds, not finite while unknown.
  virtual double itemDuration() const = 0;
  // Selects one option of the legible group on the item, or none.
  virtual void selectLegible(std::optional<std::size_t> option) = 0;
  virtual void cancelPendingSeeks() = 0;

  // The preparation layer (640 × 360, never shown in a window).
  virtual void attachLayer(double width, double height) = 0;
  virtual void detachLayer() = 0;
  virtual bool layerReadyForDisplay() const = 0;

 protected:
  // Tells every registered handler that the current item reached its end.
  void itemEnded();

 private:
  struct EndHandlers {
    // Held while handlers run, so an unregistration waits for a running one (a handler may drop
    // its own token).
    std::recursive_mutex mutex;
    std::map<std::uint64_t, std::function<void()>> handlers;
    std::uint64_t next = 0;
  };
  std::shared_ptr<EndHandlers> endHandlers_ = std::make_shared<EndHandlers>();
};

// The receivers offered for external playback and the one the user chose.
class CastReceivers {
 public:
  // `changed` runs after every choice, and after an offer that took the chosen one away.
  void setObserver(std::function<void()> changed) { observer_ = std::move(changed); }
  void setOffered(std::vector<std::string> receivers);
  const std::vector<std::string>& offered() const { return offered_; }
  // False (and nothing chosen) for a name that is not offered.
  bool choose(const std::string& receiver);
  const std::optional<std::string>& chosen() const { return chosen_; }

 private:
  std::vector<std::string> offered_;
  std::optional<std::string> chosen_;
  std::function<void()> observer_;
};

}  // namespace tamsel::platform::cast
