#pragma once
// TamselStatsClient: fetches a link server's engine statistics over one framed connection, opened on
// the first fetch through the caller's opener and kept for the next; any failure drops it, so the
// next fetch starts afresh. No retries: a fetch makes at most one connection attempt and one
// request, waiting up to 5 s for the welcome and 5 s for the answer on the given clock.
//
// fetch() and close() are serialised by one lock, held for the whole fetch; the protocol client's
// reader thread and write queue are its own.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/captions/tamsel_stats.h"
#include "link/client/protocol_client.h"
#include "protocol/wire/byte_stream.h"

namespace tamsel::link {

// The opener's failure text, or the protocol client's failure.
struct StatsFetchError {
  std::variant<std::string, ProtocolClientError> value;
  std::string description() const;
  bool operator==(const StatsFetchError&) const = default;
};

class TamselStatsClient final {
 public:
  using Open = std::function<std::expected<std::shared_ptr<protocol::ByteStream>, std::string>()>;
  static constexpr auto welcomeTimeout = std::chrono::seconds(5);
  static constexpr auto answerTimeout = std::chrono::seconds(5);

  // `build`: this program's version, sent in the hello. Opens nothing.
  TamselStatsClient(std::string clientName, protocol::ClientKind kind, std::optional<std::string> build, Open open,
                    platform::Clock& clock = platform::Clock::monotonic());

  std::expected<engine::TamselStats, StatsFetchError> fetch();
  void close();
  // Whether a connection is kept for the next fetch.
  bool connected();

 private:
  std::expected<std::shared_ptr<ProtocolClient>, StatsFetchError> connectedClient();  // with lock_ held
  void drop();                                                                       // with lock_ held

  const Open open_;
  const protocol::Hello hello_;
  platform::Clock& clock_;
  std::mutex lock_;
  std::shared_ptr<ProtocolClient> client_;
};

}  // namespace tamsel::link
