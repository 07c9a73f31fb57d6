#pragma once
// On Linux: casts a local title: this machine repackages it as HLS and serves it to a UPnP renderer.
// LocalVideoAirPlay: the road for a title the player reads from a local byte source. It repackages
// the file into HLS without transcoding its video (LocalAirPlayRepackager), serves the playlists and
// segments from a LocalAirPlayHTTPServer, keeps the machine from idle sleep while it serves, and
// hands the player model a VideoAirPlayInput whose cleanup tears all of it down.
//
// Lock: `mutex_` guards `state_` only, to read or swap fields; it is never held across an await or a
// call into the repackager or the server, so stop() from any thread (the preparing task's
// cancellation, the input's cleanup, destruction) stops every part exactly once.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/os/clock.h"
#include "platform/session/idle_inhibitor.h"
#include "player/cast/cast_http_server.h"
#include "player/cast/hls_repackager.h"
#include "player/cast/cast_input.h"
#include "player/media/byte_source.h"

namespace tamsel::player {

class LocalVideoAirPlay {
 public:
  enum class Failure { unavailable };
  static std::string_view description(Failure) { return "Could not prepare the local video for casting."; }
  // A cancellation of the calling task, the repackager's own failure (its text reaches the user), or
  // this road's.
  using Error = std::variant<platform::async::CancellationError, LocalAirPlayRepackagerFailure, Failure>;
  static std::string description(const Error& error);

  // What the road needs of its world: the clock of the server's request deadlines (it must outlive
  // the returned input) and the idle-sleep inhibitor, or none to serve without one.
  struct Services {
    platform::Clock& clock;
    std::shared_ptr<platform::session::IdleInhibitor> idleInhibitor;
  };

  static constexpr double requestTimeout = 15;
  static constexpr std::string_view activityReason = "Serving video to a cast receiver";

  // Repackages `source` (carrying `audioStream`, or the repackager's choice for none) and serves it,
  // on the LAN address, or on 127.0.0.1 alone with `testingLoopback`. The input's delivery is
  // `localRepackage` and its cleanup (the only strong holder of the road) stops everything; dropping
  // the input stops it too. Cancelling the calling task stops whatever was made so far.
  static platform::async::Async<std::expected<VideoAirPlayInput, Error>> prepare(std::shared_ptr<ByteSource> source,
                                                                               std::optional<int> audioStream,
                                                                               bool testingLoopback, Services services);

  // The server's handler for `repackager`: "index.m3u8", "media.m3u8", "init.mp4" and
  // "segment-N.<its extension>"; any other name fails (the server answers 500).
  static LocalAirPlayHTTPServer::Handler routes(std::shared_ptr<LocalAirPlayRepackager> repackager);

  explicit LocalVideoAirPlay(Services services) : services_(std::move(services)) {}
  ~LocalVideoAirPlay() { stop(); }
  LocalVideoAirPlay(const LocalVideoAirPlay&) = delete;
  LocalVideoAirPlay& operator=(const LocalVideoAirPlay&) = delete;

  // Stops serving, then repackaging, then ends the inhibition; idempotent, any thread.
  void stop();

 private:
  struct State {
    bool stopped = false;
    std::shared_ptr<LocalAirPlayRepackager> repackager;
    std::unique_ptr<LocalAirPlayHTTPServer> server;
    std::unique_ptr<platform::session::IdleInhibition> activity;
  };
  static platform::async::Async<std::expected<VideoAirPlayInput, Error>> run(std::shared_ptr<LocalVideoAirPlay> self,
                                                                           std::shared_ptr<ByteSource> source,
                                                                           std::optional<int> audioStream,
                                                                           bool testingLoopback);
  // Stops what was made and picks the error the caller sees.
  std::unexpected<Error> fail(Error error);

  Services services_;
  std::mutex mutex_;
  State state_;
};

}  // namespace tamsel::player
