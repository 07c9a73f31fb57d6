#include "protocol/links/input_link_client_connection.h"

#include <utility>

#include "platform/async/executor.h"
#include "protocol/envelope/server_message.h"
#include "protocol/envelope/wire.h"

namespace tamsel::protocol {

std::shared_ptr<InputLinkClientConnection> InputLinkClientConnection::make(int fd, Hello hello,
                                                                           double welcomeTimeoutSeconds, LogHandler log,
                                                                           WelcomeHandler onWelcome, EndHandler onEnd,
                                                                           InputHandler onInput, CloseHandler onClose,
                                                                           platform::Clock& clock) {
  std::shared_ptr<InputLinkClientConnection> connection(new InputLinkClientConnection(
      std::move(hello), std::move(log), std::move(onWelcome), std::move(onEnd), std::move(onInput), clock));
  connection->open(fd, connection, [raw = connection.get(), onClose = std::move(onClose)] {
    if (onClose) onClose(*raw);
  });
  connection->sendUnchecked(ClientMessage{ClientMessage::Hello{connection->helloMessage_}});
  std::weak_ptr<InputLinkClientConnection> weak = connection;
  // The wake hands the end on: a clock may run a wake already due inside wakeAt, where the caller may
  // hold the lock its end handler takes.
  clock.wakeAt(clock.now() + platform::Clock::durationOf(welcomeTimeoutSeconds), [weak] {
    platform::async::Executor::pool().post([weak] {
      if (auto alive = weak.lock()) alive->welcomeTimerFired();
    });
  });
  return connection;
}

InputLinkClientConnection::InputLinkClientConnection(Hello hello, LogHandler log, WelcomeHandler onWelcome,
                                                     EndHandler onEnd, InputHandler onInput, platform::Clock& clock)
    : InputLinkConnection(std::move(log), clock),
      helloMessage_(std::move(hello)),
      onWelcome_(std::move(onWelcome)),
      onEnd_(std::move(onEnd)),
      onInput_(std::move(onInput)) {}

std::optional<Welcome> InputLinkClientConnection::welcome() const {
  std::lock_guard guard(lock_);
  return welcomed_;
}

bool InputLinkClientConnection::send(const InputToTamsel& message) {
  auto frame = Wire::frame(ClientMessage{ClientMessage::Input{message}});
  if (!frame) {
    log_("APPCLIENT: could not encode " + message.description());
    return false;
  }
  return channel()->send(*frame, message.coalesceKey());
}

bool InputLinkClientConnection::sendUnchecked(const ClientMessage& message) {
  auto frame = Wire::frame(message);
  return frame && channel()->send(*frame);
}

void InputLinkClientConnection::end(End reason) {
  {
    std::lock_guard guard(lock_);
    if (std::exchange(ended_, true)) return;
  }
  if (onEnd_) onEnd_(*this, reason);
  close();
}

void InputLinkClientConnection::welcomeTimerFired() {
  {
    std::lock_guard guard(lock_);
    if (welcomed_ || ended_) return;
    ended_ = true;
  }
  if (onEnd_) onEnd_(*this, NoWelcome{});
  close();
}

void InputLinkClientConnection::receive(std::vector<std::uint8_t> body) {
  {
    std::lock_guard guard(lock_);
    if (ended_) return;
  }
  if (tamselIsPreProtocolFrame(body)) {
    end(PreProtocolPeer{});
    return;
  }
  auto frame = Frame::decode(body);
  if (!frame) {
    log_("APPCLIENT: undecodable frame from Tamsel (" + frame.error().description() + "); ignored");
    return;
  }
  if (!frame->messageBytes()) {
    log_("APPCLIENT: unexpected audio frame from Tamsel; ignored");
    return;
  }
  auto message = Wire::serverMessage(*frame->messageBytes());
  if (!message) {
    log_("APPCLIENT: undecodable frame from Tamsel (" + message.error().description() + "); ignored");
    return;
  }
  const bool hadWelcome = welcome().has_value();
  std::visit(
      [&](const auto& received) {
        using Case = std::decay_t<decltype(received)>;
        if constexpr (std::is_same_v<Case, ServerMessage::Welcome>) {
          if (hadWelcome) {
            log_("APPCLIENT: second welcome from Tamsel; ignored");
          } else {
            acceptWelcome(received.welcome);
          }
        } else if constexpr (std::is_same_v<Case, ServerMessage::Refused>) {
          end(Refused{received.refusal});
        } else if constexpr (std::is_same_v<Case, ServerMessage::Error>) {
          log_("APPCLIENT: Tamsel answered error " + std::string(name(received.error.code)) + ": " +
               received.error.message);
        } else if constexpr (std::is_same_v<Case, ServerMessage::Input>) {
          if (!hadWelcome) {
            log_("APPCLIENT: route message before the welcome; ignored");
          } else if (onInput_) {
            onInput_(*this, received.message);
          }
        } else {
          log_("APPCLIENT: unexpected " + std::string(Case::name) + " from Tamsel; ignored");
        }
      },
      message->value.variant());
}

void InputLinkClientConnection::acceptWelcome(const Welcome& welcome) {
  if (welcome.level != AccessLevel::input) {
    end(BadWelcome{"level " + std::string(name(welcome.level)) + ", not input"});
    return;
  }
  if (welcome.version < helloMessage_.minimumVersion || welcome.version > helloMessage_.maximumVersion) {
    end(BadWelcome{"version " + std::to_string(welcome.version.rawValue) + " outside " +
                   std::to_string(helloMessage_.minimumVersion.rawValue) + "\u2013" +
                   std::to_string(helloMessage_.maximumVersion.rawValue)});
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (ended_) return;  // the timer or a refusal came first
    welcomed_ = welcome;
  }
  if (onWelcome_) onWelcome_(*this, welcome);
}

}  // namespace tamsel::protocol
