#pragma once
// TVSetupConnection: one TCP connection to a TV companion being set up (it advertises
// "_tamsel-tv._tcp"; finding it is the host's). Frames messages as a 4-byte big-endian length and the
// message's JSON, both ways, and reports what arrives and when the connection ends.
//
// A received length outside 1 to 1,048,575 bytes, the end of the stream or a read error ends the
// connection (onClose with no error); a frame that is not a message is logged and dropped, and the
// connection goes on. The handlers and both callbacks run one at a time on the connection's own
// strand of the caller's io_context ("org.tamsel.player.tv-setup"), in the order of its events; set the
// callbacks before start(). send() and cancel() may be called from any thread. Once the object is
// gone, nothing more is reported.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"
#include "player/client/tv_setup_message.h"

namespace boost::asio {
class io_context;
}
namespace tamsel::platform::net {
class TcpConnection;
}

namespace tamsel::player {

class TVSetupConnection {
 public:
  static constexpr std::string_view service = "_tamsel-tv._tcp";
  static constexpr std::uint32_t frameLimit = 1u << 20;  // received lengths must stay below it

  // An accepted connection (not started).
  TVSetupConnection(boost::asio::io_context& io, std::shared_ptr<platform::net::TcpConnection> connection);
  // A new connection to a companion's resolved address (not started).
  TVSetupConnection(boost::asio::io_context& io, platform::net::SocketAddress endpoint);
  ~TVSetupConnection();  // closes the connection without reporting it
  TVSetupConnection(const TVSetupConnection&) = delete;
  TVSetupConnection& operator=(const TVSetupConnection&) = delete;

  std::function<void(const TVSetupMessage&)> onMessage;
  std::function<void(const std::optional<platform::net::NetError>&)> onClose;

  // Connects where needed and starts reading frames.
  void start();
  // Frames and sends one message; a failure is only logged.
  void send(const TVSetupMessage& message);
  // Ends the connection; onClose follows with no error.
  void cancel();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::player
