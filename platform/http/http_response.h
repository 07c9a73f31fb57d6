#pragma once
// What the server answered: the head (status and headers) that a streamed transfer hands over
// before the body, and the whole response of a buffered one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform {

// How one transfer went over the network, handed over with its completion (the URL loading
// system's task metrics). Fields stay empty when the transfer never reached a peer.
struct HttpTransferMetrics {
  std::optional<std::string> remoteAddress{};  // the peer's IP address as text (IPv6 without brackets)
  std::optional<std::uint16_t> remotePort{};
  std::optional<std::string> httpVersion{};  // "1.0", "1.1", "2", "3"
  // The negotiated TLS protocol number (0x0301 TLS 1.0 to 0x0304 TLS 1.3); none without TLS.
  std::optional<std::uint16_t> tlsVersion{};
  bool reusedConnection = false;  // the answer came over a connection opened by an earlier transfer
};

struct HttpResponseHead {
  int status = 0;
  // The address that answered, after any redirects.
  std::string url{};
  // The final answer's headers in the order received: names as sent, values as bytes without the
  // white space around them. The client interprets none of them.
  std::vector<std::pair<std::string, std::string>> headers{};

  // The value of the first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::vector<std::uint8_t> body{};
  HttpTransferMetrics metrics{};
};

}  // namespace tamsel::platform
