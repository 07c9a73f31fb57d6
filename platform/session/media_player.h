#pragma once
// MediaPlayer: the desktop's media controls (the Now Playing centre and its remote commands):
// what plays (title, artist, duration, artwork, position, rate and playback state) is published
// whole, and the desktop's commands come back through callbacks. The D-Bus backend is MPRIS
// (media_player_mpris.h); the recording twin keeps what was published and lets a test send commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::platform::session {

enum class PlaybackStatus { playing, paused, stopped };

struct NowPlayingInfo {
  std::string title;
  std::optional<std::string> artist;  // the subtitle (a series' name)
  std::optional<double> durationSeconds;  // when the media knows it
  // The downloaded artwork's encoded bytes (PNG, JPEG, …); the desktop gets a private file copy of
  // them, never the address they came from.
  std::shared_ptr<const std::vector<std::uint8_t>> artwork;
  double elapsedSeconds = 0;
  double rate = 0;  // 0 unless playing
  PlaybackStatus status = PlaybackStatus::paused;

  bool operator==(const NowPlayingInfo&) const = default;
};

// The desktop's commands; each runs on the backend's thread (the bus thread), so a caller hops to
// its own. Unset members are ignored.
struct MediaPlayerCommands {
  std::function<void()> play, pause, togglePlayPause;
  // A skip forward or back; the distance is the caller's (whatever offset the desktop sent).
  std::function<void(bool forward)> skip;
  std::function<void(double seconds)> changePosition;
};

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  // Registers the command handlers (empty commands detach them).
  virtual void setCommands(MediaPlayerCommands commands) = 0;
  // Replaces what the desktop shows.
  virtual void publish(const NowPlayingInfo& info) = 0;
  // Nothing plays: no information, the stopped state.
  virtual void clear() = 0;
};

// The recording twin: keeps every publish and clear, and sends commands as the desktop would.
class RecordingMediaPlayer final : public MediaPlayer {
 public:
  void setCommands(MediaPlayerCommands commands) override { commands_ = std::move(commands); }
  void publish(const NowPlayingInfo& info) override { published.push_back(info); }
  void clear() override { ++clears; }
  const MediaPlayerCommands& commands() const { return commands_; }

  std::vector<NowPlayingInfo> published;
  int clears = 0;

 private:
  MediaPlayerCommands commands_;
};

}  // namespace tamsel::platform::session
