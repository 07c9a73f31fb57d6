#include "protocol/links/socket_channel.h"

#include <cerrno>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os/clock_wait.h"
#include "platform/os/unix_socket.h"

namespace tamsel::protocol {

std::shared_ptr<TamselSocketChannel> TamselSocketChannel::make(int fd, LogHandler log, FrameHandler onFrame,
                                                               CloseHandler onClose, platform::Clock& clock) {
  std::shared_ptr<TamselSocketChannel> channel(
      new TamselSocketChannel(fd, std::move(log), std::move(onFrame), std::move(onClose), clock));
  platform::tamselConfigureSocket(fd);
  timeval timeout{writeTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::thread([channel] { channel->readLoop(); }).detach();
  std::thread([channel] { channel->writeLoop(); }).detach();
  return channel;
}

TamselSocketChannel::TamselSocketChannel(int fd, LogHandler log, FrameHandler onFrame, CloseHandler onClose,
                                         platform::Clock& clock)
    : fd_(fd),
      log_(orNowhere(std::move(log))),
      clock_(clock),
      onFrame_(std::move(onFrame)),
      onClose_(std::move(onClose)) {}

TamselSocketChannel::LogHandler TamselSocketChannel::orNowhere(LogHandler log) {
  if (log) return log;
  return [](const std::string&) {};
}

bool TamselSocketChannel::send(const Frame& frame, std::optional<std::string_view> coalesceKey) {
  Bytes bytes = frame.encoded();
  if (bytes.size() > maxFrame + 4) {
    log_("INPUT LINK: dropping " + std::to_string(bytes.size() - 4) + "-byte frame (limit " + std::to_string(maxFrame) +
         ")");
    return false;
  }
  std::lock_guard guard(lock_);
  if (closed_) return false;
  QueuedFrame* same = nullptr;
  if (coalesceKey) {
    for (auto& entry : outbox_) {
      if (entry.key && *entry.key == *coalesceKey) {
        same = &entry;
        break;
      }
    }
  }
  if (same) {
    outboxBytes_ = outboxBytes_ - same->bytes.size() + bytes.size();
    same->bytes = std::move(bytes);
  } else {
    outboxBytes_ += bytes.size();
    outbox_.push_back({coalesceKey ? std::optional<std::string>(*coalesceKey) : std::nullopt, std::move(bytes)});
  }
  if (outboxBytes_ > outboxLimit) {
    // Logged under the lock: the log callback must not call back into the channel.
    log_("INPUT LINK: peer not draining (" + std::to_string(outboxBytes_) + " bytes queued); disconnecting");
    shutDownLocked();
    return false;
  }
  changed_.notify_all();
  return true;
}

void TamselSocketChannel::close() {
  std::lock_guard guard(lock_);
  shutDownLocked();
}

bool TamselSocketChannel::waitUntilFlushed(double timeoutSeconds) {
  std::unique_lock guard(lock_);
  auto flushed = [this] { return outbox_.empty() && !writing_; };
  platform::waitFor(changed_, guard, clock_, platform::Clock::durationOf(timeoutSeconds),
                    [&] { return flushed() || closed_; });
  return flushed();
}

std::vector<TamselSocketChannel::QueuedFrame> TamselSocketChannel::queuedFrames() const {
  std::lock_guard guard(lock_);
  return {outbox_.begin(), outbox_.end()};
}

void TamselSocketChannel::shutDownLocked() {
  if (closed_) return;
  closed_ = true;
  outbox_.clear();
  outboxBytes_ = 0;
  ::shutdown(fd_, SHUT_RDWR);
  changed_.notify_all();
}

void TamselSocketChannel::readLoop() {
  FrameHandler onFrame;
  {
    std::lock_guard guard(lock_);
    onFrame = onFrame_;
  }
  std::vector<std::uint8_t> buffer(65536);
  std::vector<std::uint8_t> pending;
  bool reading = true;
  while (reading) {
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + got);
    std::size_t start = 0;
    while (pending.size() - start >= 4) {
      const std::uint32_t length = readBigEndian<std::uint32_t>(pending, start);
      if (length > maxFrame) {
        log_("INPUT LINK: peer sent a " + std::to_string(length) + "-byte frame (limit " + std::to_string(maxFrame) +
             "); disconnecting");
        reading = false;
        break;
      }
      if (pending.size() - start < std::size_t{length} + 4) break;
      std::vector<std::uint8_t> body(pending.begin() + static_cast<std::ptrdiff_t>(start + 4),
                                     pending.begin() + static_cast<std::ptrdiff_t>(start + 4 + length));
      start += std::size_t{length} + 4;
      onFrame(std::move(body));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
  }
  {
    std::lock_guard guard(lock_);
    shutDownLocked();
  }
  finishThread();
}

void TamselSocketChannel::writeLoop() {
  for (;;) {
    Bytes bytes;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return !outbox_.empty() || closed_; });
      if (closed_) break;
      bytes = std::move(outbox_.front().bytes);
      outbox_.pop_front();
      outboxBytes_ -= bytes.size();
      writing_ = true;
    }
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
      ssize_t sent = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) {
        error = sent < 0 ? errno : 0;
        break;
      }
      written += static_cast<std::size_t>(sent);
    }
    {
      std::lock_guard guard(lock_);
      writing_ = false;
      changed_.notify_all();
    }
    if (written < bytes.size()) {
      log_("INPUT LINK: write failed (errno " + std::to_string(error) + "); disconnecting");
      std::lock_guard guard(lock_);
      shutDownLocked();
      break;
    }
  }
  finishThread();
}

void TamselSocketChannel::finishThread() {
  CloseHandler onClose;
  bool reported;
  bool last;
  FrameHandler releasedFrame;
  CloseHandler releasedClose;
  {
    std::lock_guard guard(lock_);
    --liveThreads_;
    reported = closeReported_;
    closeReported_ = true;
    onClose = onClose_;
    last = liveThreads_ == 0;
    if (last) {
      // Dropped outside the lock: what they hold (the owning connection) may go with them.
      releasedFrame = std::exchange(onFrame_, [](std::vector<std::uint8_t>) {});
      releasedClose = std::exchange(onClose_, [] {});
    }
  }
  if (last) ::close(fd_);
  if (!reported && onClose) onClose();
}

bool tamselIsPreProtocolFrame(std::span<const std::uint8_t> body) { return !body.empty() && body[0] == 0x7B; }

}  // namespace tamsel::protocol
