#include "link/quic/node_ticket.h"

#include "link/quic/ed25519_point.h"
#include "link/quic/relay_url.h"
#include "link/transport/percent_text.h"
#include "platform/base/quoted_text.h"

namespace tamsel::link::quic {

namespace {

constexpr std::string_view prefix = "tamsellink:";
constexpr std::size_t keyBytes = 32;

int lowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// 64 lowercase hexadecimal digits, or 52 characters of unpadded base32 (RFC 4648, either case).
std::expected<std::vector<std::uint8_t>, std::string> keyBytesOf(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (text.size() == 2 * keyBytes) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = lowerHexValue(text[i]), low = lowerHexValue(text[i + 1]);
      if (high < 0 || low < 0) return std::unexpected("invalid hexadecimal digit");
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
  }
  if (text.size() != (keyBytes * 8 + 4) / 5) return std::unexpected("invalid length " + std::to_string(text.size()));
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = base32Value(c);
    if (value < 0) return std::unexpected("invalid base32 symbol");
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  if ((buffer & ((1u << bits) - 1)) != 0) return std::unexpected("non-zero trailing bits");
  return bytes;
}

}  // namespace

std::expected<NodeTicket, std::string> parseTicket(std::string_view text) {
  text = trimSpace(text);
  if (!text.starts_with(prefix)) {
    return std::unexpected("ticket does not start with tamsellink:");
  }
  text.remove_prefix(prefix.size());
  const std::size_t question = text.find('?');
  const auto bytes = keyBytesOf(text.substr(0, question));
  if (!bytes) return std::unexpected("bad endpoint id: " + bytes.error());
  if (!isEd25519Point(*bytes)) return std::unexpected("bad endpoint id: not a point on the Ed25519 curve");
  NodeTicket ticket{*EndpointID::fromBytes(*bytes), {}, {}};
  if (question == std::string_view::npos) return ticket;

  std::string_view query = text.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string key = replaceInvalidUTF8(percentDecode(piece.substr(0, equals), true));
      const std::string value =
          equals == std::string_view::npos ? std::string() : replaceInvalidUTF8(percentDecode(piece.substr(equals + 1), true));
      if (key == "addr") {
        const auto addr = platform::net::SocketAddress::parse(value);
        if (!addr) return std::unexpected("bad direct address: invalid socket address syntax");
        ticket.addrs.push_back(*addr);
      } else if (key == "relay") {
        auto relay = parseRelayURL(value);
        if (!relay) return std::unexpected("bad relay url: " + relay.error());
        ticket.relays.push_back(std::move(*relay));
      } else {
        return std::unexpected("unknown ticket field " + platform::quotedLiteral(key));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return ticket;
}

std::string renderTicket(const NodeTicket& ticket) {
  std::string query;
  const auto pair = [&query](std::string_view key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += formEncode(value);
  };
  for (const std::string& relay : ticket.relays) pair("relay", relay);
  for (const platform::net::SocketAddress& addr : ticket.addrs) pair("addr", addr.text());
  return std::string(prefix) + ticket.id.hex() + (query.empty() ? "" : "?" + query);
}

}  // namespace tamsel::link::quic
