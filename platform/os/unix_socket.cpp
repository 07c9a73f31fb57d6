#include "platform/os/unix_socket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/accept_pause.h"
#include "platform/os/elf_build_id.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tamsel::platform {
namespace {

TamselSocketError failure(std::string call, int code) { return TamselSocketError{std::move(call), code}; }

// The advisory lock that covers checking, removing and binding a socket path.
class PathLock {
 public:
  explicit PathLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        errno = error;
        return;
      }
    }
  }
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The listener whose handlers run on this thread: its close() must not wait for itself.
thread_local const TamselSocketListener* acceptingFor = nullptr;

std::optional<ucred> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials;
}

}  // namespace

std::optional<TamselSocketAddress> TamselSocketAddress::make(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || isOversized(path)) return std::nullopt;
  TamselSocketAddress address;
  address.path_ = std::string(path);
  address.storage_.sun_family = AF_UNIX;
  std::memcpy(address.storage_.sun_path, path.data(), path.size());
  address.length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

std::string TamselSocketError::description() const {
  return call + ": " + std::strerror(code) + " (errno " + std::to_string(code) + ")";
}

TamselSocketListener::TamselSocketListener(int fd, std::string path, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

TamselSocketListener::~TamselSocketListener() {
  if (!acceptThread_.joinable()) return;
  if (acceptThread_.get_id() == std::this_thread::get_id()) {
    acceptThread_.detach();  // the thread is ending: only its own return is left
  } else {
    acceptThread_.join();
  }
}

std::optional<std::int32_t> TamselSocketListener::endedWith() const {
  std::lock_guard guard(lock_);
  return ended_;
}

void TamselSocketListener::close() {
  if (!closed_.exchange(true)) {
    {
      PathLock pathLock(path_);
      struct stat info{};
      if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
    }
    ::shutdown(fd_, SHUT_RDWR);
  }
  if (acceptingFor == this) return;
  std::lock_guard guard(joinLock_);
  if (acceptThread_.joinable()) acceptThread_.join();
}

void TamselSocketListener::acceptLoop(AcceptHandler onAccept, EndHandler onEnd) {
  acceptingFor = this;
  int error = 0;
  for (;;) {
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      tamselConfigureSocket(connection);
      onAccept(connection);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Out of descriptors or kernel memory is passing, and the connection stays queued: wait a little
    // and take it then, rather than spin on it or end the listener. A close meanwhile ends the loop
    // at the next accept.
    if (acceptShortOfResources(errno)) {
      std::this_thread::sleep_for(acceptPause);
      continue;
    }
    error = errno;
    break;
  }
  // Only this thread uses the descriptor, so only it may close it: a number closed under a
  // running accept could be reused by an unrelated descriptor.
  ::close(fd_);
  {
    std::lock_guard guard(lock_);
    ended_ = error;
  }
  if (onEnd) onEnd(error);
}

std::expected<std::shared_ptr<TamselSocketListener>, TamselSocketError> tamselSocketListener(
    std::string_view path, int backlog, TamselSocketListener::AcceptHandler onAccept,
    TamselSocketListener::EndHandler onEnd) {
  auto address = TamselSocketAddress::make(path);
  if (!address) return std::unexpected(failure("address", ENAMETOOLONG));
  const std::string& file = address->path();
  PathLock pathLock(file);
  if (!pathLock.held()) return std::unexpected(failure("lock", errno));

  struct stat existing{};
  if (lstat(file.c_str(), &existing) == 0) {
    if (auto answered = tamselSocketConnection(file)) {
      ::close(*answered);
      return std::unexpected(failure("listen (a listener answers)", EADDRINUSE));
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure("unlink", errno));
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(failure("socket", errno));
  tamselConfigureSocket(fd);
  auto fail = [fd](const char* call) {
    int error = errno;
    ::close(fd);
    return std::unexpected(failure(call, error));
  };
  if (::bind(fd, address->address(), address->length()) != 0) return fail("bind");
  if (::chmod(file.c_str(), 0600) != 0) return fail("chmod");
  if (::listen(fd, backlog) != 0) return fail("listen");
  struct stat bound{};
  if (lstat(file.c_str(), &bound) != 0) return fail("bind");

  auto listener = std::make_shared<TamselSocketListener>(fd, file, bound.st_dev, bound.st_ino);
  std::lock_guard started(listener->joinLock_);
  listener->acceptThread_ = std::thread([listener, onAccept = std::move(onAccept), onEnd = std::move(onEnd)]() mutable {
    listener->acceptLoop(std::move(onAccept), std::move(onEnd));  // the handlers go with its end
  });
  return listener;
}

std::optional<int> tamselSocketListen(std::string_view path, TamselSocketListener::AcceptHandler onAccept) {
  auto listener = tamselSocketListener(path, 4, std::move(onAccept));
  if (!listener) return std::nullopt;
  return (*listener)->fd();
}

std::expected<int, TamselSocketError> tamselSocketConnection(std::string_view path) {
  auto address = TamselSocketAddress::make(path);
  if (!address) return std::unexpected(failure("address", ENAMETOOLONG));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(failure("socket", errno));
  tamselConfigureSocket(fd);
  int result;
  do {
    result = ::connect(fd, address->address(), address->length());
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(failure("connect", error));
  }
  return fd;
}

std::optional<int> tamselSocketConnect(std::string_view path) {
  auto fd = tamselSocketConnection(path);
  if (!fd) return std::nullopt;
  return *fd;
}

std::optional<std::int32_t> tamselPeerPID(int fd) {
  auto credentials = peerCredentials(fd);
  if (!credentials || credentials->pid <= 0) return std::nullopt;
  return credentials->pid;
}

std::optional<uid_t> tamselPeerUID(int fd) {
  auto credentials = peerCredentials(fd);
  if (!credentials || credentials->pid <= 0) return std::nullopt;
  return credentials->uid;
}

std::optional<int> tamselPeerPidfd(int fd) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || length != sizeof pidfd || pidfd < 0) {
    return std::nullopt;
  }
  return pidfd;
}

bool tamselPeerHasAuditToken(int fd) {
  auto pidfd = tamselPeerPidfd(fd);
  if (!pidfd) return false;
  ::close(*pidfd);
  return true;
}

std::optional<std::vector<std::uint8_t>> tamselPeerExecutableBuildID(int fd) {
  auto pid = tamselPeerPID(fd);
  if (!pid) return std::nullopt;
  return elfBuildID("/proc/" + std::to_string(*pid) + "/exe");
}

void tamselConfigureSocket(int) {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace tamsel::platform
