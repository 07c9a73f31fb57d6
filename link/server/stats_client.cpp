#include "link/server/stats_client.h"

#include "link/server/stats_conversion.h"

namespace tamsel::link {

using protocol::ClientMessage;
using protocol::ServerMessage;

std::string StatsFetchError::description() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::get<ProtocolClientError>(value).description();
}

TamselStatsClient::TamselStatsClient(std::string clientName, protocol::ClientKind kind, std::optional<std::string> build,
                                     Open open, platform::Clock& clock)
    : open_(std::move(open)),
      hello_{protocol::ProtocolVersion::oldest(), protocol::ProtocolVersion::current(), kind, std::move(clientName), std::move(build)},
      clock_(clock) {}

std::expected<engine::TamselStats, StatsFetchError> TamselStatsClient::fetch() {
  std::lock_guard lock(lock_);
  auto client = connectedClient();
  if (!client) {
    drop();
    return std::unexpected(client.error());
  }
  auto answer = (*client)->requestBlocking(
      [](protocol::RequestID id) { return ClientMessage{ClientMessage::Stats{{{id}}}}; }, answerTimeout);
  if (!answer) {
    drop();
    return std::unexpected(StatsFetchError{answer.error()});
  }
  if (const auto* stats = answer->value.as<ServerMessage::Stats>()) return engineStats(stats->answer);
  drop();
  return std::unexpected(StatsFetchError{ProtocolClientError::unexpected(std::string(answer->name()))});
}

void TamselStatsClient::close() {
  std::lock_guard lock(lock_);
  drop();
}

bool TamselStatsClient::connected() {
  std::lock_guard lock(lock_);
  return client_ != nullptr;
}

std::expected<std::shared_ptr<ProtocolClient>, StatsFetchError> TamselStatsClient::connectedClient() {
  if (client_) return client_;
  auto stream = open_();
  if (!stream) return std::unexpected(StatsFetchError{stream.error()});
  client_ = ProtocolClient::make(std::move(*stream), hello_, [](const std::string&) {}, nullptr, clock_);
  if (auto welcome = client_->welcomeBlocking(welcomeTimeout); !welcome) return std::unexpected(StatsFetchError{welcome.error()});
  return client_;
}

void TamselStatsClient::drop() {
  if (!client_) return;
  client_->end(ProtocolClientError::disconnected("closed by the client"));
  client_.reset();
}

}  // namespace tamsel::link
