// What a welcomed connection serves: status, statistics and mods from the engine, live streams,
// and the refusals of what this server does not serve; with the connection's stream registry.
#include "link/server/caption_run.h"
#include "link/server/live_run.h"
#include "link/server/protocol_server.h"
#include "link/server/stats_conversion.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::ClientMessage;
using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

void ServerConnection::sendError(ProtocolErrorCode code, std::string message, protocol::Subject subject) {
  outbox_.send(ServerMessage{
      ServerMessage::Error{{code, std::move(message), subject.request, subject.stream, subject.job}}});
}

bool ServerConnection::registerStream(protocol::StreamID id, const std::function<std::shared_ptr<ServedStream>()>& make) {
  std::optional<protocol::ProtocolError> refusal;
  {
    std::lock_guard lock(lock_);
    if (streams_.contains(id)) {
      refusal = {ProtocolErrorCode::badRequest, "stream " + id.description() + " is already open", {}, id, {}};
    } else if (streams_.size() < server_->config().limits.maximumStreams) {
      streams_.emplace(id, make());
    } else {
      refusal = {ProtocolErrorCode::tooManyStreams, std::to_string(streams_.size()) + " streams are open", {}, id, {}};
    }
  }
  if (refusal) outbox_.send(ServerMessage{ServerMessage::Error{*refusal}});
  return !refusal;
}

std::shared_ptr<ServedStream> ServerConnection::served(protocol::StreamID id) {
  std::lock_guard lock(lock_);
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

void ServerConnection::unregister(protocol::StreamID id, const ServedStream* stream) {
  std::shared_ptr<ServedStream> removed;  // released after the lock
  std::lock_guard lock(lock_);
  auto found = streams_.find(id);
  if (found != streams_.end() && found->second.get() == stream) {
    removed = std::move(found->second);
    streams_.erase(found);
  }
}

void ServerConnection::unknown(protocol::StreamID id) {
  sendError(ProtocolErrorCode::unknownStream, "no open stream " + id.description(), {{}, id, {}});
}

std::string ServerConnection::clientDescription() {
  std::lock_guard lock(lock_);
  return deviceName_ + (clientBuild_ ? " " + *clientBuild_ : "");
}

protocol::ProtocolVersion ServerConnection::agreedVersion() {
  std::lock_guard lock(lock_);
  return agreedVersion_;
}

protocol::ProtocolError ServerConnection::protocolError(protocol::ProtocolError error, protocol::RequestID request) {
  error.request = request;
  return error;
}

Async<void> ServerConnection::dispatch(ClientMessage message) {
  MacLinkEngine& engine = *server_->config().engine;
  const auto& value = message.value;
  auto modsOffered = [this] {
    std::lock_guard lock(lock_);
    return modsOffered_;
  };
  if (const auto* status = value.as<ClientMessage::Status>()) {
    protocol::Status answer = co_await engine.status();
    outbox_.send(ServerMessage{ServerMessage::Status{{status->id, answer}}});
  } else if (const auto* stats = value.as<ClientMessage::Stats>()) {
    std::optional<engine::TamselStats> answer = co_await engine.stats();
    if (!answer) {
      sendError(ProtocolErrorCode::unavailable, "no stats from this engine", {stats->id, {}, {}});
    } else {
      outbox_.send(ServerMessage{ServerMessage::Stats{{stats->id, protocolStats(*answer)}}});
    }
  } else if (const auto* start = value.as<ClientMessage::LiveStart>()) {
    co_await startLive(start->start);
  } else if (const auto* finish = value.as<ClientMessage::LiveFinish>()) {
    if (auto run = std::dynamic_pointer_cast<LiveRun>(served(finish->id))) {
      run->finish();
    } else {
      unknown(finish->id);
    }
  } else if (const auto* cancel = value.as<ClientMessage::LiveCancel>()) {
    if (auto run = std::dynamic_pointer_cast<LiveRun>(served(cancel->id))) {
      run->cancel("cancelled");
    } else {
      unknown(cancel->id);
    }
  } else if (const auto* captions = value.as<ClientMessage::CaptionStart>()) {
    co_await startCaptions(captions->start);
  } else if (const auto* captionCancel = value.as<ClientMessage::CaptionCancel>()) {
    if (auto run = std::dynamic_pointer_cast<CaptionRun>(served(captionCancel->id))) {
      run->cancel("cancelled");
    } else {
      unknown(captionCancel->id);
    }
  } else if (value.is<ClientMessage::Mods>() || value.is<ClientMessage::ChooseMod>()) {
    const auto* choose = value.as<ClientMessage::ChooseMod>();
    const protocol::RequestID request = choose ? choose->request : value.as<ClientMessage::Mods>()->id;
    if (!modsOffered()) {
      sendError(ProtocolErrorCode::badRequest, "mods were not offered on this connection", {request, {}, {}});
      co_return;
    }
    // Not a conditional expression: g++ 12 miscompiles a class-type ?: of two co_awaits.
    std::expected<protocol::ModsListing, protocol::ProtocolError> listing;
    if (choose) {
      listing = co_await engine.chooseMod(choose->choice.id);
    } else {
      listing = co_await engine.mods();
    }
    if (!listing) {
      outbox_.send(ServerMessage{ServerMessage::Error{protocolError(listing.error(), request)}});
      co_return;
    }
    outbox_.send(ServerMessage{ServerMessage::Mods{{request, *listing}}});
    if (choose) {
      std::string who;
      {
        std::lock_guard lock(lock_);
        who = deviceName_;
      }
      log("LINK " + tag_ + " mods: " + who + " chose " + choose->choice.id.value_or("none"));
    }
  } else if (value.is<ClientMessage::Input>()) {
    sendError(ProtocolErrorCode::unavailable, "Tamsel Input's route is not served on this connection");
  } else if (value.is<ClientMessage::Hello>()) {
    // answered by the handshake
  } else if (const auto& jobs = server_->config().jobs) {
    co_await jobs->handle(std::move(message), shared_from_this());
  } else {
    // The reply names what each job message names.
    sendError(ProtocolErrorCode::unavailable, "File jobs are not served yet", message.subject());
  }
}

}  // namespace tamsel::link
