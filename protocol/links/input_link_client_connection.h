#pragma once
// The input method's end of its connection to the application: sends the hello at once, gives the
// application a fixed time to welcome it, checks that the welcome grants the input level at a
// version inside the hello's range, then delivers every TamselToInput message. Every way the
// handshake can fail ends the connection through onEnd with the reason.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/os/clock.h"
#include "protocol/envelope/client_message.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/links/input_link_connection.h"
#include "protocol/wire/handshake.h"

namespace tamsel::protocol {

class InputLinkClientConnection final : public InputLinkConnection,
                                        public std::enable_shared_from_this<InputLinkClientConnection> {
 public:
  // Why the connection ended before or instead of service.
  struct Refused {
    Refusal refusal;
    bool operator==(const Refused&) const = default;
  };
  struct BadWelcome {
    std::string reason;
    bool operator==(const BadWelcome&) const = default;
  };
  struct PreProtocolPeer {
    bool operator==(const PreProtocolPeer&) const = default;
  };
  struct NoWelcome {
    bool operator==(const NoWelcome&) const = default;
  };
  using End = std::variant<Refused, BadWelcome, PreProtocolPeer, NoWelcome>;

  using WelcomeHandler = std::function<void(InputLinkClientConnection&, const Welcome&)>;
  using EndHandler = std::function<void(InputLinkClientConnection&, const End&)>;
  using InputHandler = std::function<void(InputLinkClientConnection&, const TamselToInput&)>;
  using CloseHandler = std::function<void(InputLinkClientConnection&)>;

  static constexpr double welcomeTimeout = 5.0;  // what the input method grants the application

  // Takes over the connected descriptor, sends the hello and arms the welcome timer on `clock`
  // (which also times waitUntilFlushed). The timer holds the connection weakly; when it ends the
  // connection, onEnd runs on a thread of the shared pool, every other callback on the channel's.
  static std::shared_ptr<InputLinkClientConnection> make(int fd, Hello hello, double welcomeTimeoutSeconds,
                                                         LogHandler log, WelcomeHandler onWelcome, EndHandler onEnd,
                                                         InputHandler onInput, CloseHandler onClose,
                                                         platform::Clock& clock);

  // Queues one message (it follows the hello even before the welcome); false when it cannot be
  // encoded, is too large, or the channel is closed or closes on it.
  bool send(const InputToTamsel& message);
  // Queues any client message without a key; false when it cannot be encoded or queued.
  bool sendUnchecked(const ClientMessage& message);
  // close() shuts down without onEnd.
  std::optional<Welcome> welcome() const;

 private:
  InputLinkClientConnection(Hello hello, LogHandler log, WelcomeHandler onWelcome, EndHandler onEnd,
                            InputHandler onInput, platform::Clock& clock);
  void receive(std::vector<std::uint8_t> body) override;
  void acceptWelcome(const Welcome& welcome);
  void end(End reason);
  void welcomeTimerFired();

  const Hello helloMessage_;
  const WelcomeHandler onWelcome_;
  const EndHandler onEnd_;
  const InputHandler onInput_;
  std::optional<Welcome> welcomed_;  // under lock_
  bool ended_ = false;               // under lock_
};

}  // namespace tamsel::protocol
