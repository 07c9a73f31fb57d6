#include "engine/packs/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include "engine/packs/registry/pack_registry.h"
#include "platform/async/sleep.h"
#include "platform/base/file.h"

namespace tamsel::engine::MLXPackStore {

namespace {

using platform::async::Async;
constexpr auto pollPause = std::chrono::milliseconds(100);

std::optional<std::string> readProgress(const std::filesystem::path& file) {
  auto text = platform::readFileText(file, platform::file_limits::small);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

std::string lockFailure(const std::filesystem::path& lock, const char* step, int code) {
  return lock.string() + ": " + step + " failed (errno " + std::to_string(code) + ")";
}

// 0 when held, else the errno of the attempt.
int tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

std::expected<std::shared_ptr<InstallLock>, Error> closedWith(int fd, Error error) {
  ::close(fd);
  return std::unexpected(std::move(error));
}

}  // namespace

std::vector<int64_t> InstallLock::numbers(std::string_view text) {
  std::vector<int64_t> found;
  size_t start = 0;
  while (start <= text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    const auto piece = text.substr(start, space - start);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) found.push_back(value);
    start = space + 1;
  }
  return found;
}

Async<std::expected<std::shared_ptr<InstallLock>, Error>> InstallLock::acquire(std::filesystem::path dir, double stall,
                                                                               Waiting waiting, platform::Clock& clock) {
  const auto lockFile = dir / ".lock";
  const auto progressFile = dir / ".progress";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) co_return std::unexpected(Failure::artifact(lockFailure(lockFile, "open", errno)));
  int attempt = tryLock(fd);
  if (attempt == 0) co_return std::make_shared<InstallLock>(fd, progressFile);
  const std::string name = dir.filename().string();
  const auto stallLimit = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(stall));
  auto lastMoved = clock.now();
  std::optional<std::string> lastSeen;
  bool logged = false;
  while (true) {
    if (attempt != EAGAIN && attempt != EWOULDBLOCK && attempt != EINTR)
      co_return closedWith(fd, Failure::artifact(lockFailure(lockFile, "flock", attempt)));
    if (!logged) {
      log("PACK " + name + ": another writer holds it; waiting");
      logged = true;
    }
    const auto text = readProgress(progressFile);
    const auto counts = text ? numbers(*text) : std::vector<int64_t>{};
    if (counts.size() == 2 && waiting) waiting(counts[0], counts[1]);
    if (text != lastSeen) {
      lastMoved = clock.now();
      lastSeen = text;
    } else if (clock.now() - lastMoved > stallLimit) {
      log("PACK " + name + ": the other writer has not moved for " + std::to_string(int64_t(stall)) + " s; giving up");
      co_return closedWith(fd, Failure::otherWriterStalled(counts.empty() ? 0 : counts[0], counts.size() == 2 ? counts[1] : 0));
    }
    auto pause = platform::async::sleep(pollPause, clock);
    auto slept = co_await pause;
    if (!slept) co_return closedWith(fd, slept.error());
    attempt = tryLock(fd);
    if (attempt == 0) {
      log("PACK " + name + ": the other writer is done");
      co_return std::make_shared<InstallLock>(fd, progressFile);
    }
  }
}

void InstallLock::report(int64_t done, int64_t total) {
  {
    std::lock_guard lock(throttle_);
    const int64_t step = total > 99 ? total / 100 : 1;
    if (done != total && done - lastReported_ < step) return;
    lastReported_ = done;
  }
  (void)platform::writeFileAtomically(progressFile_, std::to_string(done) + " " + std::to_string(total), 0600);
}

void InstallLock::release() {
  if (fd_ < 0) return;
  std::error_code ignored;
  std::filesystem::remove(progressFile_, ignored);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

InstallLock::~InstallLock() { release(); }

}  // namespace tamsel::engine::MLXPackStore
