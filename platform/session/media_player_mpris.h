#pragma once
// The media controls as an MPRIS player on the session bus: the name
// "org.mpris.MediaPlayer2.tamsel.instance<pid>", the object /org/mpris/MediaPlayer2 with
// org.mpris.MediaPlayer2 (identity "Tamsel Player", no raise or quit) and
// org.mpris.MediaPlayer2.Player: Metadata (mpris:trackid, xesam:title, xesam:artist from the
// subtitle, mpris:length in microseconds, mpris:artUrl as a file:// copy of the artwork in
// $XDG_RUNTIME_DIR/tamsel, 0600, never the server's address), PlaybackStatus, Rate and Position
// (extrapolated from the last publish at its rate on the clock given); Play, Pause, PlayPause,
// Seek (a skip forward or back by its sign) and SetPosition (for the current track only).
// A publish emits PropertiesChanged with the values that changed and nothing when none did;
// Position is read by the desktop, never in PropertiesChanged, as MPRIS has it; a publish whose
// position is more than 1 s from where playing on would have brought it emits Seeked.
//
// Threads: the bus thread runs the property reads and the commands; publish, clear and
// setCommands may be called from any thread (they run on the bus thread and wait for it).
#include <expected>
#include <memory>
#include <string>

#include "platform/os/clock.h"
#include "platform/session/media_player.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

class MediaPlayerMpris final : public MediaPlayer {
 public:
  static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
  // "org.mpris.MediaPlayer2.tamsel.instance" and this process's id.
  static std::string busName();

  // Exports the object and owns the name (refused when another connection holds it).
  static std::expected<std::unique_ptr<MediaPlayerMpris>, SessionError> serve(std::shared_ptr<SessionBus> bus, Clock& clock);
  ~MediaPlayerMpris() override;

  void setCommands(MediaPlayerCommands commands) override;
  void publish(const NowPlayingInfo& info) override;
  void clear() override;

  struct State;

 private:
  explicit MediaPlayerMpris(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::platform::session
