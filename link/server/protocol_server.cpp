#include "link/server/protocol_server.h"

#include <pthread.h>
#include <thread>

#include "link/client/local_socket.h"
#include "platform/async/task.h"
#include "platform/os/line_throttle.h"
#include "platform/os/peer_text.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::AccessLevel;
using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

ProtocolServer::ProtocolServer(ProtocolServerConfig config) : config_(std::move(config)) {
  if (!config_.clock) config_.clock = &platform::Clock::monotonic();
  localLines_ = std::make_shared<platform::LineThrottle>(*config_.clock);
}

void ProtocolServer::serve(std::shared_ptr<protocol::ByteStream> stream, PeerIdentity peer) {
  std::make_shared<ServerConnection>(shared_from_this(), std::move(stream), std::move(peer))->run();
}

const std::set<protocol::Capability>& ProtocolServer::transcriptionCapabilities() {
  using protocol::Capability;
  static const std::set<Capability> capabilities{Capability::status, Capability::stats, Capability::liveTranscription,
                                                 Capability::captionWindows, Capability::translation};
  return capabilities;
}

ServerConnection::ServerConnection(std::shared_ptr<ProtocolServer> server, std::shared_ptr<protocol::ByteStream> stream,
                                   PeerIdentity peer)
    : server_(std::move(server)),
      stream_(std::move(stream)),
      peer_(std::move(peer)),
      tag_(peer_.tag()),
      outbox_(stream_, tag_, server_->config().log) {}

// A local program can open connections in a loop: their own lines (reader ended, welcome or refusal,
// closed) are written at most once a minute of each kind, with a count. Devices' are written each.
void ServerConnection::connectionLine(std::string_view kind, const std::string& line) const {
  if (!std::holds_alternative<PeerIdentity::Local>(peer_.value)) return log(line);
  if (auto sampled = server_->localLines()->sample(kind, line)) log(*sampled);
}

void ServerConnection::log(const std::string& line) const {
  if (server_->config().log) server_->config().log(line);
}

void ServerConnection::emit(const MacLinkEvent& event) const {
  if (server_->config().events) server_->config().events(event);
}

void ServerConnection::run() {
  auto [inbound, writer] = InboundStream::make();
  std::thread([self = shared_from_this(), writer = std::move(writer)] {
    // Thread names hold 15 characters: "tamsel-protocol " + tag is cut to that.
    pthread_setname_np(pthread_self(), ("tamsel-protocol " + self->tag_).substr(0, 15).c_str());
    self->readLoop(writer);
  }).detach();
  platform::async::spawn(platform::async::Executor::pool(), handling(shared_from_this(), std::move(inbound)));
  platform::Clock& clock = *server_->config().clock;
  clock.wakeAt(clock.now() + ProtocolServer::helloTimeout, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->lock_);
      if (self->level_) return;
    }
    self->timedOut_ = true;
    self->stream_->close();  // the reader sees the end, and the handling ends with it
  });
}

void ServerConnection::readLoop(InboundStream::Continuation inbound) {
  // The hello comes first and is small: a larger first frame is not buffered.
  protocol::FrameReader reader(*stream_, std::min<std::int64_t>(ProtocolServer::helloFrameBytes, server_->config().limits.maximumFrameBytes));
  const std::uint64_t bound = server_->inboundBoundBytes();
  for (bool first = true;; first = false) {
    if (!first) reader.setMaximumFrameBytes(server_->config().limits.maximumFrameBytes);
    auto next = reader.next();
    Inbound item;
    if (!next) {
      item.value = next.error().description();
    } else if (!*next) {
      break;
    } else {
      const protocol::Frame& frame = **next;
      item.bytes = frame.messageBytes() ? frame.messageBytes()->size() : frame.audioFrame()->creditBytes();
      item.value = std::move(**next);
    }
    {
      // Waits for room: the socket's own buffer then slows the peer down.
      std::unique_lock lock(budgetLock_);
      budgetChanged_.wait(lock, [&] { return handlingEnded_ || inFlight_ == 0 || inFlight_ + item.bytes <= bound; });
      if (handlingEnded_) break;
      inFlight_ += item.bytes;
    }
    const bool unreadable = std::holds_alternative<std::string>(item.value);
    inbound.yield(std::move(item));
    if (unreadable) break;
  }
  inbound.finish();
  connectionLine("reader ended", "LINK " + tag_ + " reader ended");
}

void ServerConnection::released(std::uint64_t bytes) {
  {
    std::lock_guard lock(budgetLock_);
    inFlight_ -= bytes;
  }
  budgetChanged_.notify_all();
}

Async<void> ServerConnection::handling(std::shared_ptr<ServerConnection> self, InboundStream inbound) {
  std::string reason = co_await self->handle(inbound);
  {
    std::lock_guard lock(self->budgetLock_);
    self->handlingEnded_ = true;
  }
  self->budgetChanged_.notify_all();
  self->cleanUp(reason);
}

Async<std::string> ServerConnection::handle(InboundStream& inbound) {
  for (;;) {
    std::optional<Inbound> item = co_await inbound.next();
    if (!item) co_return timedOut_ ? "no hello in time" : "peer closed";
    const std::uint64_t bytes = item->bytes;
    if (auto* text = std::get_if<std::string>(&item->value)) {
      released(bytes);
      sendError(ProtocolErrorCode::badRequest, "unreadable frame: " + *text);
      co_return "unreadable frame: " + *text;
    }
    std::optional<std::string> closeReason = co_await handleFrame(std::move(std::get<protocol::Frame>(item->value)));
    released(bytes);
    if (closeReason) co_return *closeReason;
  }
}

Async<std::optional<std::string>> ServerConnection::handleFrame(protocol::Frame frame) {
  std::optional<AccessLevel> level;
  {
    std::lock_guard lock(lock_);
    level = level_;
  }
  if (const protocol::AudioFrame* audio = frame.audioFrame()) {
    if (!level) {
      sendError(ProtocolErrorCode::badRequest, "say hello first");
      co_return "audio before hello";
    }
    if (*level == AccessLevel::input) {
      sendError(ProtocolErrorCode::forbidden, "audio needs the transcription level", {{}, audio->stream, {}});
    } else if (auto stream = served(audio->stream)) {
      stream->accept(std::move(*frame.audioFrame()));
    } else {
      unknown(audio->stream);
    }
    co_return std::nullopt;
  }
  auto message = protocol::Wire::clientMessage(*frame.messageBytes());
  if (!message) {
    sendError(ProtocolErrorCode::badRequest, "unreadable message: " + message.error().description());
    if (!level) co_return "unreadable hello";
    co_return std::nullopt;
  }
  const auto* hello = message->value.as<protocol::ClientMessage::Hello>();
  if (!level) {
    if (hello) co_return admit(hello->hello);
    sendError(ProtocolErrorCode::badRequest, "say hello first");
    co_return "message before hello";
  }
  if (hello) {
    sendError(ProtocolErrorCode::badRequest, "hello sent twice");
    co_return std::nullopt;
  }
  if (message->isPermitted(*level)) {
    co_await dispatch(std::move(*message));
    co_return std::nullopt;
  }
  const std::string required(name(*message->requiredLevel()));
  const std::string have(name(*level));
  const std::string messageName(message->name());
  log("LINK " + tag_ + " forbidden " + messageName + ": needs " + required + ", connection is " + have);
  sendError(ProtocolErrorCode::forbidden,
            messageName + " needs the " + required + " level; this connection has " + have, message->subject());
  co_return std::nullopt;
}

std::optional<std::string> ServerConnection::admit(const protocol::Hello& hello) {
  using protocol::ProtocolVersion;
  const ProtocolServerConfig& config = server_->config();
  const std::uint16_t agreed = std::min(ProtocolVersion::current().rawValue, hello.maximumVersion.rawValue);
  const std::uint16_t floor = std::max(hello.minimumVersion.rawValue, ProtocolVersion::oldest().rawValue);
  const std::string clientRange =
      std::to_string(hello.minimumVersion.rawValue) + "\u2013" + std::to_string(hello.maximumVersion.rawValue);
  if (agreed < floor) {
    outbox_.send(ServerMessage{ServerMessage::Refused{
        {protocol::RefusalReason::version, "This Tamsel speaks protocol " +
                                               std::to_string(ProtocolVersion::oldest().rawValue) + "\u2013" +
                                               std::to_string(ProtocolVersion::current().rawValue) + "; the client " +
                                               clientRange}}});
    connectionLine("refused", "LINK " + tag_ + " refused version client=" + clientRange);
    return "no common version";
  }
  const AdmissionDecision decision = config.admission(peer_, hello);
  const std::string kind(name(hello.kind));
  if (const auto* refusal = std::get_if<protocol::Refusal>(&decision.value)) {
    outbox_.send(ServerMessage{ServerMessage::Refused{*refusal}});
    const std::string reason(name(refusal->reason));
    connectionLine("refused", "LINK " + tag_ + " refused " + reason + " name=" + platform::peerText(hello.name) + " kind=" + kind + ": " +
                                  refusal->message);
    return "refused " + reason;
  }
  const AccessLevel level = std::get<AccessLevel>(decision.value);
  std::set<protocol::Capability> capabilities;
  bool modsOffered = false;
  if (level == AccessLevel::transcription) {
    capabilities = ProtocolServer::transcriptionCapabilities();
    if (config.jobs) capabilities.insert({protocol::Capability::fileJobs, protocol::Capability::alignedWords});
    if (agreed >= ProtocolVersion::v2().rawValue && config.engine->offersMods()) {
      capabilities.insert(protocol::Capability::mods);
      modsOffered = true;
    }
  }
  {
    std::lock_guard lock(lock_);
    level_ = level;
    agreedVersion_ = ProtocolVersion{agreed};
    deviceName_ = hello.name;
    clientBuild_ = hello.build;
    opened_ = true;
    modsOffered_ = modsOffered;
  }
  outbox_.send(ServerMessage{ServerMessage::Welcome{
      {ProtocolVersion{agreed}, level, capabilities, config.limits, config.serverName ? config.serverName() : "",
       config.serverBuild}}});
  // The listener's place for a connection waiting for its welcome goes back.
  if (auto* local = dynamic_cast<LocalSocketConnection*>(stream_.get())) local->welcomed();
  connectionLine("welcome", "LINK " + tag_ + " welcome level=" + std::string(name(level)) + " name=" + platform::peerText(hello.name) +
                                " kind=" + kind + " build=" + platform::peerText(hello.build.value_or("-")) + " via=" + stream_->label());
  if (const EndpointID* endpoint = peer_.deviceEndpoint()) {
    emit({MacLinkEvent::LinkOpened{*endpoint, hello.name, stream_->label()}});
  }
  return std::nullopt;
}

void ServerConnection::cleanUp(const std::string& reason) {
  std::map<protocol::StreamID, std::shared_ptr<ServedStream>> taken;
  bool opened = false;
  {
    std::lock_guard lock(lock_);
    taken.swap(streams_);
    opened = opened_;
  }
  for (auto& [id, stream] : taken) stream->cancel("connection ended");
  if (const auto& jobs = server_->config().jobs) jobs->connectionEnded(this);
  // The closure keeps copies, not the connection: it runs on the connection's own write queue.
  std::optional<EndpointID> endpoint;
  if (opened && peer_.deviceEndpoint()) endpoint = *peer_.deviceEndpoint();
  const bool local = std::holds_alternative<PeerIdentity::Local>(peer_.value);
  outbox_.end([config = server_->config(), endpoint, reason, tag = tag_, lines = local ? server_->localLines() : nullptr] {
    if (endpoint && config.events) config.events({MacLinkEvent::LinkClosed{*endpoint, reason}});
    if (!config.log) return;
    const std::string line = "LINK " + tag + " closed: " + reason;
    if (!lines) return config.log(line);
    if (auto sampled = lines->sample("closed", line)) config.log(*sampled);
  });
}

}  // namespace tamsel::link
