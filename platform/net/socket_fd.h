#pragma once
// Inside the network layer: every socket it opens or accepts is close-on-exec from its first instant.
// Asio's own open and accept leave the flag off, and a child process started by any thread in the
// meantime would keep the port or the connection open after we close it.
#include <expected>
#include <string>

#include "platform/net/net_error.h"

namespace tamsel::platform::net::detail {

// socket(2), close-on-exec and non-blocking ("socket 127.0.0.1:80: EMFILE").
std::expected<int, NetError> openSocket(int family, int type, const std::string& where);
// accept4(2) on a listener, the accepted socket the same; EAGAIN when none is waiting.
std::expected<int, NetError> acceptSocket(int listener, const std::string& where);

}  // namespace tamsel::platform::net::detail
