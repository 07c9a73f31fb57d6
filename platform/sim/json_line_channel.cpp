#include "platform/sim/json_line_channel.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::platform::sim {

std::shared_ptr<JsonLineChannel> JsonLineChannel::make(int fd) {
  return std::shared_ptr<JsonLineChannel>(new JsonLineChannel(fd));
}

JsonLineChannel::~JsonLineChannel() { ::close(fd_); }

void JsonLineChannel::start(LineHandler onLine, EndHandler onEnd) {
  if (started_.exchange(true)) return;
  std::thread([self = shared_from_this(), onLine = std::move(onLine), onEnd = std::move(onEnd)]() mutable {
    self->readLoop(std::move(onLine), std::move(onEnd));
  }).detach();
}

void JsonLineChannel::readLoop(LineHandler onLine, EndHandler onEnd) {
  std::string buffer;
  std::string reason;
  char chunk[8192];
  while (reason.empty()) {
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0) {
      reason = open_.load() ? "peer closed the connection" : "closed";
      break;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = open_.load() ? std::string("read: ") + std::strerror(errno) : "closed";
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto end = buffer.find('\n', start); end != std::string::npos && reason.empty(); end = buffer.find('\n', start)) {
      reason = onLine(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
    if (reason.empty() && buffer.size() > maximumLineBytes) reason = "line longer than 1 MiB";
  }
  open_.store(false);
  ::shutdown(fd_, SHUT_RDWR);
  onEnd(reason);
}

bool JsonLineChannel::send(const nlohmann::json& value) {
  auto text = wireJSON(value);
  if (!text || !open_.load()) return false;
  *text += '\n';
  std::lock_guard lock(writeLock_);
  std::size_t sent = 0;
  while (sent < text->size()) {
    ssize_t wrote = ::send(fd_, text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

void JsonLineChannel::close() {
  open_.store(false);
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tamsel::platform::sim
