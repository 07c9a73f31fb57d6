#pragma once
// Inside the network layer (and its fuzz target) only, as it includes Beast: a received request's
// head in the layer's form, for the HTTP server's handlers, and the WebSocket server's upgrade check.
#include <set>
#include <string>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/net/http_server.h"

namespace tamsel::platform::net::detail {

template <class Body>
HttpRequestHead headOf(const boost::beast::http::request<Body>& request) {
  HttpRequestHead head{std::string(request.method_string()), std::string(request.target()), {}};
  for (const auto& field : request) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return head;
}

enum class UpgradeAnswer { accept, forbidden, notAnUpgrade };

// Accepts a WebSocket upgrade whose first Origin header is exactly one of `allowedOrigins`; any other
// origin, or none, is forbidden (403) before anything else is looked at.
template <class Body>
UpgradeAnswer checkUpgrade(const boost::beast::http::request<Body>& request, const std::set<std::string, std::less<>>& allowedOrigins) {
  auto origin = request.find(boost::beast::http::field::origin);
  if (origin == request.end() || !allowedOrigins.contains(origin->value())) return UpgradeAnswer::forbidden;
  return boost::beast::websocket::is_upgrade(request) ? UpgradeAnswer::accept : UpgradeAnswer::notAnUpgrade;
}

}  // namespace tamsel::platform::net::detail
