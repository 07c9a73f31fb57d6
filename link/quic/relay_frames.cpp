#include "link/quic/relay_frames.h"

#include <algorithm>
#include <string_view>

namespace tamsel::link::quic {

namespace {

// Kinds whose frame carries a peer id after the kind byte.
bool carriesPeer(RelayFrameKind kind) {
  return kind == RelayFrameKind::hello || kind == RelayFrameKind::datagram || kind == RelayFrameKind::offer ||
         kind == RelayFrameKind::batch;
}

// Whether a batch's body is one or more datagrams behind their lengths, with nothing left over.
bool isWholeBatch(std::span<const std::uint8_t> body) {
  if (body.empty()) return false;
  while (!body.empty()) {
    if (body.size() < 2) return false;
    const std::size_t length = std::size_t{body[0]} << 8 | body[1];
    if (body.size() - 2 < length) return false;
    body = body.subspan(2 + length);
  }
  return true;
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
  if (message[0] < 1 || message[0] > 6) return std::unexpected("relay frame: unknown kind " + std::to_string(message[0]));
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
  if (kind == RelayFrameKind::batch && !isWholeBatch(frame.body)) {
    return std::unexpected(std::string("relay frame: a batch whose lengths do not fill it"));
  }
  return frame;
}

void appendToBatch(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> datagram) {
  bytes.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
  bytes.push_back(static_cast<std::uint8_t>(datagram.size()));
  bytes.insert(bytes.end(), datagram.begin(), datagram.end());
}

std::vector<std::span<const std::uint8_t>> batchDatagrams(std::span<const std::uint8_t> body) {
  std::vector<std::span<const std::uint8_t>> datagrams;
  while (body.size() >= 2) {
    const std::size_t length = std::min(std::size_t{body[0]} << 8 | body[1], body.size() - 2);
    datagrams.push_back(body.subspan(2, length));
    body = body.subspan(2 + length);
  }
  return datagrams;
}

std::vector<std::uint8_t> relayHelloMessage(std::span<const std::uint8_t> nonce) {
  constexpr std::string_view label = "tamsel-relay hello v1\n";
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), nonce.begin(), nonce.end());
  return message;
}

}  // namespace tamsel::link::quic
