#include "link/native/relay_frames.h"

#include <string_view>

namespace tamsel::link::native {

namespace {

// Kinds whose frame carries a peer id after the kind byte.
bool carriesPeer(RelayFrameKind kind) {
  return kind == RelayFrameKind::hello || kind == RelayFrameKind::datagram || kind == RelayFrameKind::offer;
}

}  // namespace

std::vector<std::uint8_t> encodeRelayFrame(const RelayFrame& frame) {
  std::vector<std::uint8_t> message;
  message.reserve(1 + frame.peer.size() + frame.body.size());
  message.push_back(static_cast<std::uint8_t>(frame.kind));
  if (carriesPeer(frame.kind)) message.insert(message.end(), frame.peer.begin(), frame.peer.end());
  message.insert(message.end(), frame.body.begin(), frame.body.end());
  return message;
}

std::expected<RelayFrame, std::string> decodeRelayFrame(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::unexpected(std::string("relay frame: empty"));
  const auto kind = static_cast<RelayFrameKind>(message[0]);
  if (message[0] < 1 || message[0] > 5) return std::unexpected("relay frame: unknown kind " + std::to_string(message[0]));
  RelayFrame frame{kind, {}, {}};
  auto rest = message.subspan(1);
  if (carriesPeer(kind)) {
    if (rest.size() < RelayFrame::idBytes) return std::unexpected(std::string("relay frame: short peer id"));
    frame.peer.assign(rest.begin(), rest.begin() + RelayFrame::idBytes);
    rest = rest.subspan(RelayFrame::idBytes);
  }
  frame.body.assign(rest.begin(), rest.end());
  if (kind == RelayFrameKind::challenge && frame.body.size() != RelayFrame::nonceBytes) {
    return std::unexpected("relay frame: a nonce of " + std::to_string(frame.body.size()) + " bytes");
  }
  if (kind == RelayFrameKind::hello && frame.body.size() != RelayFrame::signatureBytes) {
    return std::unexpected("relay frame: a signature of " + std::to_string(frame.body.size()) + " bytes");
  }
  return frame;
}

std::vector<std::uint8_t> relayHelloMessage(std::span<const std::uint8_t> nonce) {
  constexpr std::string_view label = "tamsel-relay hello v1\n";
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), nonce.begin(), nonce.end());
  return message;
}

}  // namespace tamsel::link::native
