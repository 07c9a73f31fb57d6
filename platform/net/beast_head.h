#pragma once
// Inside the network layer only (it includes Beast): a received request's head in the layer's form,
// for the HTTP server's handlers and the WebSocket server's upgrade check.
#include <boost/beast/http/message.hpp>

#include "platform/net/http_server.h"

namespace tamsel::platform::net::detail {

template <class Body>
HttpRequestHead headOf(const boost::beast::http::request<Body>& request) {
  HttpRequestHead head{std::string(request.method_string()), std::string(request.target()), {}};
  for (const auto& field : request) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return head;
}

}  // namespace tamsel::platform::net::detail
