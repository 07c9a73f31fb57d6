#pragma once
// The application's end of one connection from the input method: runs the handshake on the first
// frame (an old peer, the hello, the version, the input-method kind; a welcome or a refusal), then
// delivers every InputToTamsel message and answers anything above the input level with an error.
// Sends TamselToInput messages, coalescing levels and keyboard statuses.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/os/clock.h"
#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/links/input_link_connection.h"
#include "protocol/wire/handshake.h"

namespace tamsel::protocol {

class InputLinkServerConnection final : public InputLinkConnection,
                                        public std::enable_shared_from_this<InputLinkServerConnection> {
 public:
  // The outcome of the handshake.
  struct Welcomed {
    Hello hello;
    ProtocolVersion version;
    bool operator==(const Welcomed&) const = default;
  };
  struct Refused {
    Refusal refusal;
    Hello hello;
    bool operator==(const Refused&) const = default;
  };
  struct BadHandshake {
    std::string error;
    bool operator==(const BadHandshake&) const = default;
  };
  struct PreProtocolPeer {
    bool operator==(const PreProtocolPeer&) const = default;
  };
  using Admission = std::variant<Welcomed, Refused, BadHandshake, PreProtocolPeer>;

  using CapabilitiesHandler = std::function<std::set<Capability>(const Hello&, ProtocolVersion)>;
  using AdmissionHandler = std::function<void(InputLinkServerConnection&, const Admission&)>;
  using InputHandler = std::function<void(InputLinkServerConnection&, const InputToTamsel&)>;
  using CloseHandler = std::function<void(InputLinkServerConnection&)>;

  static constexpr AccessLevel level = AccessLevel::input;  // what every welcome grants
  static constexpr Limits limits{1048576, 0, 0};            // no audio streams on this link

  // Takes over the accepted descriptor and starts reading at once. Without `capabilities` the
  // welcome offers {input}. The callbacks run on the channel's threads, never under a lock. Waits
  // for the outbox (waitUntilFlushed, and before a refusal closes) are timed on `clock`.
  static std::shared_ptr<InputLinkServerConnection> make(int fd, std::string serverName, std::string serverBuild,
                                                         LogHandler log, CapabilitiesHandler capabilities,
                                                         AdmissionHandler onAdmission, InputHandler onInput,
                                                         CloseHandler onClose, platform::Clock& clock);

  // Sends to an admitted input method; false before admission, when the message cannot be
  // encoded or is too large, or when the channel is closed or closes on it.
  bool send(const TamselToInput& message);
  // The admitted hello, none before (or instead of) a welcome.
  std::optional<Hello> hello() const;

 private:
  InputLinkServerConnection(std::string serverName, std::string serverBuild, LogHandler log,
                            CapabilitiesHandler capabilities, AdmissionHandler onAdmission, InputHandler onInput,
                            platform::Clock& clock);
  void receive(std::vector<std::uint8_t> body) override;
  void handshake(const std::vector<std::uint8_t>& body);
  void dispatch(const ClientMessage& message);
  bool sendMessage(const ServerMessage& message, std::optional<std::string_view> coalesceKey = std::nullopt);
  void replyError(ProtocolErrorCode code, std::string message, Subject subject = {});
  void refuse(Refusal refusal, const Hello& hello);

  const std::string serverName_;
  const std::string serverBuild_;
  const CapabilitiesHandler capabilities_;
  const AdmissionHandler onAdmission_;
  const InputHandler onInput_;
  std::optional<Hello> admittedHello_;  // under lock_
  bool finishedHandshake_ = false;      // under lock_
};

}  // namespace tamsel::protocol
