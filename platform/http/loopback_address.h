#pragma once
// Plain http is taken only to this computer: an address whose host is a loopback one (127.0.0.0/8,
// ::1 or the name localhost), read by the URL parser, so that a name that merely begins like one
// ("127.0.0.1.example.org") or a user name before it ("http://127.0.0.1@host") is not taken for it.
#include <string_view>

namespace tamsel::platform {

// Whether `url` is an absolute http:// address to a loopback host.
bool isPlainHttpToThisComputer(std::string_view url);

}  // namespace tamsel::platform
