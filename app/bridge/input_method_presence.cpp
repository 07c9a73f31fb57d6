// Whether the input method behind the channel lives: a channel that closes because its process
// ended refuses at once what waited on it (the session keeps the text), where a channel that closes
// under a live process (a reconnect, a recycled generation) keeps it for the next one. One input
// method holds the channel at a time; a second live one is refused.
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/bridge/tamsel_ipc_server.h"

namespace tamsel::app::bridge {

namespace {

std::string pidName(std::optional<std::int32_t> pid) { return pid ? std::to_string(*pid) : std::string("?"); }

// Whether the peer of a connected socket has hung up (without reading from it).
bool hungUp(int fd) {
  pollfd ready{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

bool TamselIPCServer::processEnded(int pidfd, int waitMs) {
  pollfd ready{.fd = pidfd, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, waitMs) == 1 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool TamselIPCServer::hasLiveInputMethod() const {
  if (!channel_ || hungUp(channel_->fd())) return false;
  return !(channelPidfd_ && processEnded(*channelPidfd_, 0));
}

void TamselIPCServer::inputMethodEnded(const Channel& closed, std::optional<std::int32_t> pid) {
  // Another input method connected meanwhile (what waited was sent to it on its attach), or the
  // channel was not the current one when it closed.
  if (channel_ || closed.get() != lastClosed_) return;
  inputMethodGone_ = true;
  std::vector<platform::Uuid> open;
  for (const auto& entry : pendingTerminal_) open.push_back(entry.first);
  log("INPUT LINK: Tamsel Input pid=" + pidName(pid) + " has ended; " + std::to_string(open.size()) +
      " terminal operation(s) waiting on it refused");
  for (const auto& id : open) {
    const auto found = pendingTerminal_.find(id);
    if (found == pendingTerminal_.end()) continue;
    if (found->second.isCommit && !found->second.terminalAccepted) {
      log("INPUT LINK: commit id=" + id.uuidString() + " refused: Tamsel Input ended before a field took it");
    }
    finishRecord(id, {protocol::TamselIMETerminalReplyStatus::rejected}, false);
  }
}

bool TamselIPCServer::refuseSecondInputMethod(const Channel& connection, std::optional<std::int32_t> pid,
                                              const std::shared_ptr<const int>& pidfd) {
  if (!channel_ || !pid || !channelPid_ || *pid == *channelPid_ || !hasLiveInputMethod()) return false;
  // One that has served no field yet, or is leaving, makes way: the newcomer may be the desktop's
  // engine (a daemon that restarted starts its own).
  if (!channelServedClient_ || channelLeaving_) {
    log("INPUT LINK: Tamsel Input pid=" + std::to_string(*pid) + " takes the socket from pid=" + std::to_string(*channelPid_) +
        (channelLeaving_ ? ", which is leaving" : ", which has served no field"));
    return false;
  }
  const std::string key = std::to_string(*pid) + " " + std::to_string(*channelPid_);
  if (lastSecondRefusal_ != key) {
    lastSecondRefusal_ = key;
    log("INPUT LINK: a second Tamsel Input pid=" + std::to_string(*pid) + " refused: Tamsel Input pid=" +
        std::to_string(*channelPid_) + " holds the socket for this desktop session and serves its fields; pid=" +
        std::to_string(*pid) + " is asked to leave");
  }
  connection->close();
  // The desktop's engine is the holder (its fields report through it): the other serves nothing.
  // Checked again through its pidfd, so that only that very program is signalled.
  if (pidfd && platform::validateProcess(*pidfd, environment_.inputMethodIdentifier, environment_.installation).status ==
                   platform::PeerCheckStatus::valid) {
    ::syscall(SYS_pidfd_send_signal, *pidfd, SIGTERM, nullptr, 0);
  }
  return true;
}

}  // namespace tamsel::app::bridge
