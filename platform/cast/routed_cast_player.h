#pragma once
// RoutedCastPlayer: the program's CastPlayer, the system player with its receiver choice. Until a
// receiver is chosen the title plays on `local`, a player in this process that shows nothing (the
// simulated receiver: it opens the served title, proves it playable and follows it on the clock),
// as a player without routes plays on this machine. Once the user chooses a UPnP renderer among
// the offered ones, the current item goes there: SetAVTransportURI with the item's address (a
// title this machine serves is given on the address where that renderer's search answer arrived),
// then Play and a REL_TIME seek to where the title was; from then on the transport, the position
// and the state are the renderer's, polled every half second, and `local` stays paused (it still
// seeks, so the preview and a session's readiness follow). One control task per hand-over sends
// the changes in the order they were made, between polls; play and pause made at the renderer
// itself are followed once two polls agree, and a speed the renderer refuses becomes 1.
//
// A renderer that refuses the hand-over (a SOAP fault on SetAVTransportURI or Play), or stops
// answering for longer than `vanishedAfter`, makes the item `failed`: the session's owner ends the
// hand-off and playback returns to this machine. A renderer that stops on its own has played the
// item to its end (STOPPED or NO_MEDIA_PRESENT after it played): it stays finished, and a play
// sends the title's URI again and plays it from its start. A seek the user asks for that the
// renderer does not take (refused, or a poll finds it elsewhere) is sent once more; then the
// renderer's own position stands and the receiver state names the seek it did not take. Clearing
// the item, a new asset or another choice sends Stop.
//
// Everything runs on the main actor given at creation, the one the player's session runs on; the
// renderer's poll is a task there.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/cast/cast_player.h"
#include "platform/cast/ssdp_discovery.h"
#include "platform/http/http_client.h"
#include "platform/os/clock.h"

namespace tamsel::platform::cast {

class RoutedCastPlayer final : public CastPlayer {
 public:
  struct Timing {
    Clock::Duration poll = std::chrono::milliseconds(500);
    Clock::Duration vanishedAfter = std::chrono::seconds(3);
  };
  // `local`, `http`, `main` and `clock` outlive the player.
  RoutedCastPlayer(CastPlayer& local, HttpClient& http, async::MainActor& main, Clock& clock, Timing timing);
  RoutedCastPlayer(CastPlayer& local, HttpClient& http, async::MainActor& main, Clock& clock)
      : RoutedCastPlayer(local, http, main, clock, Timing{}) {}
  ~RoutedCastPlayer() override;

  // The receivers the picker offers: the renderers found last, by name (a name given twice gets
  // its host). A chosen renderer that is no longer found stays chosen while its hand-over runs.
  CastReceivers& receivers() { return receivers_; }
  void offer(const std::vector<FoundRenderer>& renderers);
  // The renderer the item plays on now, if any.
  std::optional<std::string> boundReceiver() const;
  // No hand-over is still at work with a renderer (an unbound one may still be sending its Stop):
  // owners that take the HTTP client or the main actor away wait for this first.
  bool settled() const;

  void setExternalPlaybackAllowed(bool allowed) override;
  bool isExternalPlaybackActive() const override;
  void setVolume(float volume) override;
  float volume() const override { return volume_; }
  void setMuted(bool muted) override;
  bool isMuted() const override { return muted_; }
  void pause() override;
  void playImmediately(float rate) override;
  bool isPaused() const override;
  CastTimeControl timeControlStatus() const override;
  double currentTime() const override;
  async::Async<bool> seek(double seconds) override;
  CastReceiverState receiverState() const override;

  void createAsset(const std::string& url) override;
  async::Async<std::expected<bool, CastError>> loadPlayable() override { return local_.loadPlayable(); }
  async::Async<std::expected<double, CastError>> loadDuration() override { return local_.loadDuration(); }
  async::Async<std::expected<std::size_t, CastError>> loadVideoTrackCount() override { return local_.loadVideoTrackCount(); }
  async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> loadLegibleGroup() override {
    return local_.loadLegibleGroup();
  }
  void cancelLoading() override { local_.cancelLoading(); }

  void attachItem() override;
  void clearItem() override;
  bool hasItem() const override { return local_.hasItem(); }
  CastItemStatus itemStatus() const override;
  CastSize presentationSize() const override { return local_.presentationSize(); }
  double itemDuration() const override;
  void selectLegible(std::optional<std::size_t> option) override { local_.selectLegible(option); }
  void cancelPendingSeeks() override { local_.cancelPendingSeeks(); }

  void attachLayer(double width, double height) override { local_.attachLayer(width, height); }
  void detachLayer() override { local_.detachLayer(); }
  bool layerReadyForDisplay() const override { return local_.layerReadyForDisplay(); }

  // The renderer's side of one hand-over, shared with its poll task.
  struct Remote;

 private:
  void chosen();
  void bind();
  void unbind();

  CastPlayer& local_;
  HttpClient& http_;
  async::MainActor& main_;
  Clock& clock_;
  Timing timing_;
  CastReceivers receivers_;
  std::map<std::string, FoundRenderer> found_;  // by offered name
  std::string url_;  // the current asset's address
  float volume_ = 1;
  bool muted_ = false;
  std::shared_ptr<Remote> remote_;
  std::vector<async::Task<>> remoteWork_;  // each hand-over's control task, finished ones dropped
  EndToken localEnd_;
};

// Searches the network for renderers and offers what it found to `player`, again every `every`,
// until the calling task is cancelled. Runs on `player`'s main actor.
async::Async<void> offerFoundRenderers(RoutedCastPlayer& player, HttpClient& http, Clock& clock, SsdpSearch search,
                                       Clock::Duration every);

// `url` with its host replaced by `localAddress` when the host is this machine's (loopback or one
// of its LAN addresses): what a renderer elsewhere on the network can fetch. Other addresses (a
// media server's) are kept.
std::string addressForRenderer(const std::string& url, const std::string& localAddress);

}  // namespace tamsel::platform::cast
