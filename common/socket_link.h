#pragma once
// What both programs need to meet on the local socket: where it is, and the hop from a socket
// thread to the main thread.
#include <functional>
#include <optional>
#include <string>

namespace tamsel::common {

// "<runtime folder>/tamsel/<app group>/tamsel.sock": this user's runtime folder (XDG_RUNTIME_DIR),
// or the state folder where there is none, each folder made 0700 and checked. The app group keeps
// the sockets of two flavours apart. None when neither folder can be made.
std::optional<std::string> tamselSocketPath();

// Runs `body` on the main thread (platform::MainQueue::shared()) and returns at once.
void tamselHopMain(std::function<void()> body);

}  // namespace tamsel::common
