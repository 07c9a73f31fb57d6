#pragma once
// SimulatedReceiver: the CastPlayer that plays a URL as a cast receiver would, in this process. It
// fetches the master playlist (its subtitle renditions make the legible group), opens the title with
// FFmpeg's HLS demuxer (which fetches the media playlists and segments over HTTP), decodes the first
// frame at an exact seek target, then follows the title on a platform::Clock at the playback rate,
// fetching the selected caption rendition's segments as their time comes. It reports what it fetched
// and any failure; nothing is shown and nothing is cast to a TV.
//
// The FFmpeg work runs on the receiver's own thread; the interface's methods are called from one
// thread (the session's main actor). cancelLoading() and cancelPendingSeeks() interrupt the work
// under way, so its load or seek ends as failed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cast/cast_player.h"
#include "platform/os/clock.h"

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace tamsel::platform::cast {

class SimulatedReceiver final : public CastPlayer {
 public:
  explicit SimulatedReceiver(Clock& clock);
  // Interrupts what runs, ends every pending load or seek, then joins the receiver's thread.
  ~SimulatedReceiver() override;

  // What the receiver did, readable from any thread.
  std::vector<std::string> fetched() const;  // every URL it opened, in order
  std::optional<double> firstFrameTime() const;  // seconds from the title's start, after a seek
  double position() const;  // the media time presented last, in seconds from the title's start
  bool ended() const;  // playback reached the end of the title
  std::optional<std::string> failure() const;
  // Blocks until the receiver's thread has nothing to do or waits for a later clock time, so a test
  // can step the clock between.
  void settle() const;

  void setExternalPlaybackAllowed(bool allowed) override;
  // Allowed, with an item whose title is open: the receiver presents it.
  bool isExternalPlaybackActive() const override;
  void setVolume(float volume) override { volume_ = volume; }
  float volume() const override { return volume_; }
  void setMuted(bool muted) override { muted_ = muted; }
  bool isMuted() const override { return muted_; }
  void pause() override;
  void playImmediately(float rate) override;
  bool isPaused() const override;
  // Waiting to play until the title is open and its first frame decoded.
  CastTimeControl timeControlStatus() const override;
  double currentTime() const override { return position(); }
  async::Async<bool> seek(double seconds) override;

  void createAsset(const std::string& url) override;
  async::Async<std::expected<bool, CastError>> loadPlayable() override;
  async::Async<std::expected<double, CastError>> loadDuration() override;
  async::Async<std::expected<std::size_t, CastError>> loadVideoTrackCount() override;
  async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> loadLegibleGroup() override;
  void cancelLoading() override { interrupt(); }

  void attachItem() override;
  void clearItem() override;
  bool hasItem() const override;
  CastItemStatus itemStatus() const override;
  CastSize presentationSize() const override;
  double itemDuration() const override;
  void selectLegible(std::optional<std::size_t> option) override;
  void cancelPendingSeeks() override { interrupt(); }

  void attachLayer(double width, double height) override;
  void detachLayer() override;
  bool layerReadyForDisplay() const override;

  struct Title;  // the opened title (FFmpeg state), touched only on the receiver's thread

 private:
  // Work for the receiver's thread, with the interruption epoch it was posted in.
  using Job = std::function<void(std::uint64_t epoch)>;
  template <class T>
  async::Async<T> onReceiver(std::function<T(std::uint64_t epoch)> job);
  template <class T>
  async::Async<std::expected<T, CastError>> load(std::function<T(const Title&)> pick);
  void post(Job job);
  void run();
  void interrupt();
  // The opened title, opening it first; the error of the open otherwise.
  std::expected<Title*, CastError> open(std::uint64_t epoch);
  void loadCaptions(std::size_t option, std::uint64_t epoch);
  bool seekNow(double seconds, std::uint64_t epoch);
  void playNow(std::uint64_t epoch);
  void fetchDueCaptions(double mediaTime);
  bool interrupted(std::uint64_t epoch) const { return closing_ || epoch_ != epoch; }
  void fail(std::string reason);
  void record(std::string url);
  static int isInterrupted(void* receiver);
  static int recordingOpen(::AVFormatContext* format, ::AVIOContext** io, const char* url, int flags,
                           ::AVDictionary** options);
  std::expected<std::string, std::string> fetchText(const std::string& url, std::uint64_t epoch);

  Clock& clock_;
  float volume_ = 1;
  bool muted_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::deque<std::pair<std::uint64_t, Job>> jobs_;
  bool busy_ = false;
  std::optional<Clock::Instant> waitingUntil_;  // the receiver's thread waits for this clock time
  std::atomic<bool> closing_ = false;
  std::atomic<std::uint64_t> epoch_ = 0;  // raised by every interruption; a job of an older one stops
  std::atomic<std::uint64_t> running_ = 0;  // the epoch of the job under way

  std::unique_ptr<Title> title_;  // the receiver's thread only

  // Guarded by mutex_.
  std::string url_;
  bool externalAllowed_ = false;
  bool opened_ = false;  // the title is open: the fields below describe it
  bool playable_ = false;
  double duration_ = 0;
  CastSize size_;
  std::optional<CastError> openError_;
  bool hasItem_ = false;
  bool layer_ = false;
  bool paused_ = true;
  float rate_ = 1;
  std::optional<std::size_t> legible_;
  std::vector<std::string> fetched_;
  std::optional<double> firstFrame_;
  double position_ = 0;
  bool ended_ = false;
  std::optional<std::string> failure_;

  std::thread thread_;
};

}  // namespace tamsel::platform::cast
