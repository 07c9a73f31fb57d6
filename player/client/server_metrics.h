#pragma once
// What the probe and the server watch make of a transfer's metrics: the TLS label, the peer's text
// and the network protocol name, and a collector of the metrics of one URL session of their own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/http_client.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

// "TLS 1.0" to "TLS 1.3" for the protocol numbers 0x0301 to 0x0304, "TLS" for any other, none
// without TLS.
std::optional<std::string> tlsLabel(std::optional<std::uint16_t> version);
// The peer's address, then ":" and the port when it is known (an IPv6 address without brackets).
std::optional<std::string> peerText(const platform::HttpTransferMetrics& metrics);
// As the URL loading system names it: "http/1.0", "http/1.1", "h2", "h3".
std::optional<std::string> networkProtocolName(const platform::HttpTransferMetrics& metrics);

// An ephemeral URL session: an HTTP client of its own (nothing shared with other sessions) whose
// answered requests' metrics are collected. `keepFirst`: the first request that reached a peer
// decides (the probe); otherwise the newest one does (the server watch).
class MeasuredSession {
 public:
  MeasuredSession(platform::Clock& clock, bool keepFirst, std::optional<std::filesystem::path> caFile);
  // The client's server and identity over this session.
  JellyfinClient client(const JellyfinClient& of) const;
  std::optional<platform::HttpTransferMetrics> latest() const;

 private:
  struct Collected {
    std::mutex mutex{};
    std::optional<platform::HttpTransferMetrics> latest{};  // guarded by mutex
  };
  std::unique_ptr<platform::HttpClient> http_;
  std::shared_ptr<Collected> collected_ = std::make_shared<Collected>();
  bool keepFirst_;
  std::optional<std::filesystem::path> caFile_;
};

}  // namespace tamsel::player
