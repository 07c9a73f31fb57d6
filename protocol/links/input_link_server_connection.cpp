#include "protocol/links/input_link_server_connection.h"

#include "protocol/envelope/wire.h"

namespace tamsel::protocol {

std::shared_ptr<InputLinkServerConnection> InputLinkServerConnection::make(
    int fd, std::string serverName, std::string serverBuild, LogHandler log, CapabilitiesHandler capabilities,
    AdmissionHandler onAdmission, InputHandler onInput, CloseHandler onClose, platform::Clock& clock) {
  std::shared_ptr<InputLinkServerConnection> connection(
      new InputLinkServerConnection(std::move(serverName), std::move(serverBuild), std::move(log),
                                    std::move(capabilities), std::move(onAdmission), std::move(onInput), clock));
  connection->open(fd, connection, [raw = connection.get(), onClose = std::move(onClose)] {
    if (onClose) onClose(*raw);
  });
  return connection;
}

InputLinkServerConnection::InputLinkServerConnection(std::string serverName, std::string serverBuild, LogHandler log,
                                                     CapabilitiesHandler capabilities, AdmissionHandler onAdmission,
                                                     InputHandler onInput, platform::Clock& clock)
    : InputLinkConnection(std::move(log), clock),
      serverName_(std::move(serverName)),
      serverBuild_(std::move(serverBuild)),
      capabilities_(std::move(capabilities)),
      onAdmission_(std::move(onAdmission)),
      onInput_(std::move(onInput)) {}

std::optional<Hello> InputLinkServerConnection::hello() const {
  std::lock_guard guard(lock_);
  return admittedHello_;
}

bool InputLinkServerConnection::send(const TamselToInput& message) {
  if (!hello()) return false;
  return sendMessage(ServerMessage{ServerMessage::Input{message}}, message.coalesceKey());
}

bool InputLinkServerConnection::sendMessage(const ServerMessage& message, std::optional<std::string_view> coalesceKey) {
  auto frame = Wire::frame(message);
  if (!frame) {
    const auto* input = message.value.as<ServerMessage::Input>();
    log_("INPUT LINK: could not encode " + (input ? input->message.description() : std::string(message.name())));
    return false;
  }
  return channel()->send(*frame, coalesceKey);
}

void InputLinkServerConnection::replyError(ProtocolErrorCode code, std::string message, Subject subject) {
  sendMessage(ServerMessage{
      ServerMessage::Error{ProtocolError{code, std::move(message), subject.request, subject.stream, subject.job}}});
}

void InputLinkServerConnection::receive(std::vector<std::uint8_t> body) {
  bool handshakeDone;
  bool admitted;
  {
    std::lock_guard guard(lock_);
    handshakeDone = finishedHandshake_;
    admitted = admittedHello_.has_value();
  }
  if (!handshakeDone) {
    handshake(body);
    return;
  }
  if (!admitted) return;  // refused or failed: the channel is closing
  auto frame = Frame::decode(body);
  if (!frame) {
    const std::string error = frame.error().description();
    log_("INPUT LINK: undecodable frame from Tamsel Input (" + error + "); ignored");
    replyError(ProtocolErrorCode::badRequest, "undecodable frame: " + error);
    return;
  }
  if (const AudioFrame* audio = frame->audioFrame()) {
    log_("INPUT LINK: forbidden audio frame from Tamsel Input");
    replyError(ProtocolErrorCode::forbidden, "audio needs the transcription level", Subject{{}, audio->stream, {}});
    return;
  }
  auto message = Wire::clientMessage(*frame->messageBytes());
  if (!message) {
    log_("INPUT LINK: undecodable message from Tamsel Input (" + message.error().description() + "); ignored");
    replyError(ProtocolErrorCode::badRequest, "undecodable message");
    return;
  }
  dispatch(*message);
}

void InputLinkServerConnection::dispatch(const ClientMessage& message) {
  std::visit(
      [&](const auto& received) {
        using Case = std::decay_t<decltype(received)>;
        if constexpr (std::is_same_v<Case, ClientMessage::Hello>) {
          replyError(ProtocolErrorCode::badRequest, "hello sent twice");
        } else if constexpr (std::is_same_v<Case, ClientMessage::Input>) {
          if (onInput_) onInput_(*this, received.message);
        } else {
          // Every other case needs the transcription level, which this socket never grants.
          const std::string name(Case::name);
          const std::string needed(protocol::name(*Case::requiredLevel));
          log_("INPUT LINK: forbidden " + name + " from Tamsel Input: needs " + needed + ", this socket is input only");
          replyError(ProtocolErrorCode::forbidden, name + " needs the " + needed + " level; this connection has input",
                     message.subject());
        }
      },
      message.value.variant());
}

void InputLinkServerConnection::handshake(const std::vector<std::uint8_t>& body) {
  {
    std::lock_guard guard(lock_);
    finishedHandshake_ = true;
  }
  if (tamselIsPreProtocolFrame(body)) {
    if (onAdmission_) onAdmission_(*this, PreProtocolPeer{});
    close();
    return;
  }
  std::optional<std::string> error;
  std::optional<Hello> hello;
  if (auto frame = Frame::decode(body); !frame) {
    error = frame.error().description();
  } else if (!frame->messageBytes()) {
    error = FrameError::malformed("first frame is not hello").description();
  } else if (auto message = Wire::clientMessage(*frame->messageBytes()); !message) {
    error = message.error().description();
  } else if (const auto* first = message->value.as<ClientMessage::Hello>()) {
    hello = first->hello;
  } else {
    error = FrameError::malformed("first frame is not hello").description();
  }
  if (error) {
    replyError(ProtocolErrorCode::badRequest, "the first message must be hello");
    channel()->waitUntilFlushed(0.5);
    if (onAdmission_) onAdmission_(*this, BadHandshake{*error});
    close();
    return;
  }

  const auto version = hello->agreedVersion(ProtocolVersion::oldest(), ProtocolVersion::current());
  if (!version) {
    refuse(Refusal{RefusalReason::version,
                   "This Tamsel speaks protocol " + std::to_string(ProtocolVersion::oldest().rawValue) + "\u2013" +
                       std::to_string(ProtocolVersion::current().rawValue) + "; " + hello->name + " " +
                       hello->build.value_or("?") + " speaks " + std::to_string(hello->minimumVersion.rawValue) +
                       "\u2013" + std::to_string(hello->maximumVersion.rawValue)},
           *hello);
    return;
  }
  if (hello->kind != ClientKind::inputMethod) {
    refuse(Refusal{RefusalReason::notAuthorized,
                   "This socket serves Tamsel Input only (the client said " + std::string(name(hello->kind)) + ")"},
           *hello);
    return;
  }
  {
    std::lock_guard guard(lock_);
    admittedHello_ = *hello;
  }
  std::set<Capability> offered =
      capabilities_ ? capabilities_(*hello, *version) : std::set<Capability>{Capability::input};
  sendMessage(ServerMessage{
      ServerMessage::Welcome{Welcome{*version, level, std::move(offered), limits, serverName_, serverBuild_}}});
  if (onAdmission_) onAdmission_(*this, Welcomed{*hello, *version});
}

void InputLinkServerConnection::refuse(Refusal refusal, const Hello& hello) {
  sendMessage(ServerMessage{ServerMessage::Refused{refusal}});
  channel()->waitUntilFlushed(0.5);
  if (onAdmission_) onAdmission_(*this, Refused{std::move(refusal), hello});
  close();
}

}  // namespace tamsel::protocol
