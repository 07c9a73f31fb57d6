#pragma once
// An accept that failed for want of descriptors or kernel memory leaves the connection queued and
// passes: a listener waits `acceptPause` and takes it then, rather than spin on it or end.
#include <cerrno>
#include <chrono>

namespace tamsel::platform {

inline constexpr std::chrono::milliseconds acceptPause{50};

inline bool acceptShortOfResources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}  // namespace tamsel::platform
