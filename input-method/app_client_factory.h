#pragma once
// The input method's end of its link to the application: opens the application's socket, refuses a
// peer that is not the application of this installation, says hello, and reacts to the handshake:
// after a welcome it hands the link to the dispatch, after a refusal or any other failed handshake it
// logs the reason once and retries every 10 s until a welcome. Every loss of the link is reported and
// followed by a reconnect 1.5 s later; only stop() ends the retries. It is also the one way out to
// the application for the rest of the input method (send()).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/clock.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"

namespace tamsel::input_method {

using LogLine = std::function<void(const std::string& line)>;

class AppClientFactory : public std::enable_shared_from_this<AppClientFactory> {
 public:
  // Sends on the connection an event came from, while that connection is still the current one.
  using Send = std::function<void(const protocol::InputToTamsel&)>;

  // What the client needs of its surroundings; the program fills it from the build and the platform.
  struct Environment {
    std::function<std::optional<std::string>()> socketPath;
    std::function<std::int32_t(int fd)> peerStatus;  // 0 when the peer is `peerIdentifier`
    std::string peerIdentifier;
    std::string buildDescription;
    std::optional<std::string> declaredProtocol;  // the build's TamselInputProtocol key
    std::function<void(std::function<void()>)> background;  // where a due retry connects
    LogLine log;
  };
  // Where the link's events go; each runs on the link thread that raised it.
  struct Dispatch {
    std::function<void(Send)> welcomed;
    std::function<void(const protocol::TamselToInput&, Send)> handle;
    std::function<void()> disconnected;
  };

  static constexpr double retryDelay = 1.5;
  static constexpr double incompatibleRetryDelay = 10.0;

  static std::shared_ptr<AppClientFactory> make(Environment environment, Dispatch dispatch, platform::Clock& clock);

  // Starts the client once.
  void start();
  // Queues one message on the current connection; dropped without a trace while the link is down.
  void send(const protocol::InputToTamsel& message);
  // Sends goingAway and waits up to `flushTimeout` seconds for it to be written; false without a
  // link or when the outbox did not drain in time.
  bool imeGoingAway(const std::string& reason, std::uint32_t graceMs, double flushTimeout);
  // The shutdown's stop: no more retries, and the current connection is closed.
  void stop();

  bool isConnected() const;

 private:
  AppClientFactory(Environment environment, Dispatch dispatch, platform::Clock& clock);
  void attemptConnect();
  void scheduleRetry();
  void handleWelcome(protocol::InputLinkClientConnection& connection, const protocol::Welcome& welcome);
  void handleEnd(protocol::InputLinkClientConnection& connection, const protocol::InputLinkClientConnection::End& end);
  void handleInbound(protocol::InputLinkClientConnection& connection, const protocol::TamselToInput& message);
  void handleClosed(protocol::InputLinkClientConnection& connection);
  bool isCurrent(const protocol::InputLinkClientConnection& connection) const;
  Send boundSend(protocol::InputLinkClientConnection& connection);

  const Environment environment_;
  const Dispatch dispatch_;
  platform::Clock& clock_;
  mutable std::mutex lock_;
  std::shared_ptr<protocol::InputLinkClientConnection> channel_;
  bool started_ = false;
  bool connecting_ = false;
  bool retryScheduled_ = false;
  std::optional<std::string> incompatibility_;
  std::optional<std::string> lastLoggedIncompatibility_;
};

// The description of a failed handshake, as the incompatibility line gives it.
std::string describeEnd(const protocol::InputLinkClientConnection::End& end);

}  // namespace tamsel::input_method
