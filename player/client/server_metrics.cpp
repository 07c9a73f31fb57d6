#include "player/client/server_metrics.h"

namespace tamsel::player {

std::optional<std::string> tlsLabel(std::optional<std::uint16_t> version) {
  if (!version) return std::nullopt;
  switch (*version) {
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return "TLS";
  }
}

std::optional<std::string> peerText(const platform::HttpTransferMetrics& metrics) {
  if (!metrics.remoteAddress) return std::nullopt;
  if (!metrics.remotePort) return *metrics.remoteAddress;
  return *metrics.remoteAddress + ":" + std::to_string(*metrics.remotePort);
}

std::optional<std::string> networkProtocolName(const platform::HttpTransferMetrics& metrics) {
  if (!metrics.httpVersion) return std::nullopt;
  if (*metrics.httpVersion == "2") return "h2";
  if (*metrics.httpVersion == "3") return "h3";
  return "http/" + *metrics.httpVersion;
}

MeasuredSession::MeasuredSession(platform::Clock& clock, bool keepFirst, std::optional<std::filesystem::path> caFile)
    : http_(std::make_unique<platform::HttpClient>(clock)), keepFirst_(keepFirst), caFile_(std::move(caFile)) {}

JellyfinClient MeasuredSession::client(const JellyfinClient& of) const {
  auto collected = collected_;
  const bool keepFirst = keepFirst_;
  return of.withSession(JellyfinURLSession{http_.get(), caFile_, [collected, keepFirst](const platform::HttpTransferMetrics& metrics) {
                                             if (!metrics.remoteAddress) return;  // reached no peer
                                             std::lock_guard lock(collected->mutex);
                                             if (keepFirst && collected->latest) return;
                                             collected->latest = metrics;
                                           }});
}

std::optional<platform::HttpTransferMetrics> MeasuredSession::latest() const {
  std::lock_guard lock(collected_->mutex);
  return collected_->latest;
}

}  // namespace tamsel::player
