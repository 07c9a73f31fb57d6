// The loopback servers' reading of a request from a local peer (any process, or a web page's
// requests): Beast's request parser, then the head the HTTP handlers see and the WebSocket upgrade
// check. Contract: any bytes parse or fail; the head lists every field in order; an upgrade is
// accepted only when the first Origin header is exactly an allowed origin.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz/support/fuzz_target.h"
#include "platform/net/beast_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  namespace net = tamsel::platform::net;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  boost::beast::error_code error;
  std::size_t used = 0;
  // The bytes in two pieces, as a socket may hand them over.
  const std::size_t split = size / 2;
  used += parser.put(boost::asio::buffer(data, split), error);
  if (error == http::error::need_more) error = {};
  if (!error) used += parser.put(boost::asio::buffer(data + used, size - used), error);
  if (error || !parser.is_header_done()) return 0;
  const auto& request = parser.get();
  const auto head = net::detail::headOf(request);
  TAMSEL_CHECK(static_cast<std::size_t>(std::distance(request.begin(), request.end())) == head.headers.size(),
               "the head lost a field");
  const std::set<std::string, std::less<>> allowed{"chrome-extension://abcdefghijklmnopabcdefghijklmnop"};
  if (net::detail::checkUpgrade(request, allowed) == net::detail::UpgradeAnswer::accept) {
    const auto origin = head.header("Origin");
    TAMSEL_CHECK(origin && allowed.contains(*origin), "an upgrade accepted without the first Origin allowed");
  }
  return 0;
}
