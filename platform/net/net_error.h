#pragma once
// The one error of the network layer: the step that failed, the address it concerned and the
// system's error number, read as "bind 0.0.0.0:39673: EADDRINUSE".
#include <string>

namespace tamsel::platform::net {

struct NetError {
  std::string step;     // "socket", "bind", "listen", "connect", "accept", "send", "receive", "read", "write"…
  std::string address;  // what the step concerned ("0.0.0.0:39673", "[::1]:80"); may be empty
  int code = 0;         // errno, or another library's number where the step names it ("avahi register")
  std::string detail;   // the library's own message where no errno name says it; may be empty

  // "<step> <address>: <ERRNO NAME>", with the detail after a comma when there is one.
  std::string description() const;
  bool operator==(const NetError&) const = default;

  static NetError fromErrno(std::string step, std::string address, int code) {
    return NetError{std::move(step), std::move(address), code, {}};
  }
};

}  // namespace tamsel::platform::net
