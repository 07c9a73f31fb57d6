#pragma once
// ServerWatch: a live picture of the connection to one media server for the playback statistics
// overlay: the server's public info (asked once a run), a ping every 2 s with the newest 30 round
// trips, and the peer address, port, HTTP protocol, TLS label and place of the newest request that
// reached a peer. Requests go over a measured session of the watch's own.
//
// Lock order: `mutex` of the shared state alone; it is never held across a request, the sleep or
// the place lookup, and never together with the session's metrics lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/client/geo_database.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

// The server's public system info as the watch shows it.
struct JellyfinServerInfo {
  std::optional<std::string> localAddress{};
  std::optional<std::string> serverName{};
  std::optional<std::string> version{};
  std::optional<std::string> productName{};
  std::optional<std::string> operatingSystem{};
  std::optional<std::string> id{};
  std::optional<bool> startupWizardCompleted{};
  bool operator==(const JellyfinServerInfo&) const = default;

  static constexpr auto fields() {
    return std::tuple{protocol::field("localAddress", &JellyfinServerInfo::localAddress),
                      protocol::field("serverName", &JellyfinServerInfo::serverName),
                      protocol::field("version", &JellyfinServerInfo::version),
                      protocol::field("productName", &JellyfinServerInfo::productName),
                      protocol::field("operatingSystem", &JellyfinServerInfo::operatingSystem),
                      protocol::field("id", &JellyfinServerInfo::id),
                      protocol::field("startupWizardCompleted", &JellyfinServerInfo::startupWizardCompleted)};
  }
};

// A failure in a user's words: a transport failure its own text; the server's error status, an
// answer that is not HTTP and one that cannot be read each what happened and what to check.
std::string userFacingText(const JellyfinFailure& failure);

class ServerWatch {
 public:
  static constexpr auto interval = std::chrono::seconds(2);
  static constexpr std::size_t kept = 30;

  struct State {
    std::string server{};
    std::optional<JellyfinServerInfo> info{};
    std::optional<std::string> infoError{};  // the user-facing text of the info's failure
    std::vector<std::optional<double>> pings{};  // milliseconds, oldest first; empty: a failed ping
    std::optional<std::string> remoteAddress{};
    std::optional<std::int64_t> remotePort{};
    std::optional<std::string> networkProtocol{};  // "http/1.1", "h2"
    std::optional<std::string> tls{};
    std::optional<GeoDatabase::Place> place{};

    // The newest ping, when it succeeded.
    std::optional<double> lastPing() const;
    bool operator==(const State&) const = default;
  };

  using PlaceLookup = std::function<GeoDatabase::Place(std::string_view address)>;

  // `clock` spaces the pings and times them (the continuous clock in a program); `placeOf` places a
  // new peer address (GeoDatabase::shared() in a program). Starts nothing.
  ServerWatch(JellyfinClient client, platform::Clock& clock, PlaceLookup placeOf);
  // Cancels a loop that still runs and waits for it to end (never on the pool's own threads).
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // Starts the loop unless one runs; stop() cancels it, and a later start() runs a new one on the
  // same state.
  void start();
  void stop();
  State current() const;

 private:
  struct Shared;
  static platform::async::Async<void> loop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tamsel::player
