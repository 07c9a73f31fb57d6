#pragma once
// Unix-domain stream sockets under the local links: addresses, a listener with its own accept
// thread, connecting, and what the system says about the process at the other end. Failures are
// values (TamselSocketError naming the step and errno), never exceptions or log lines.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace tamsel::platform {

// The address of one socket path: Linux's sockaddr_un, whose path field holds 108 bytes, so a path
// has at most 107 bytes before its terminating zero.
class TamselSocketAddress {
 public:
  static constexpr std::size_t structPathCapacity = sizeof(sockaddr_un::sun_path);  // 108
  static constexpr std::size_t maximumPathBytes = structPathCapacity - 1;

  // None for an empty path, a path with a zero byte, or one longer than 107 bytes.
  static std::optional<TamselSocketAddress> make(std::string_view path);
  // True when the path does not fit the path field with its terminating zero.
  static bool isOversized(std::string_view path) { return path.size() > maximumPathBytes; }

  const std::string& path() const { return path_; }
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  // What bind and connect are given: the family field, the path and its zero.
  socklen_t length() const { return length_; }

 private:
  std::string path_;
  sockaddr_un storage_{};
  socklen_t length_ = 0;
};

struct TamselSocketError {
  std::string call;  // the failing step: "address", "lock", "listen (a listener answers)", "unlink",
                     // "socket", "bind", "chmod", "listen", "connect"
  std::int32_t code = 0;  // errno
  // "<call>: <system message> (errno <code>)"
  std::string description() const;
  bool operator==(const TamselSocketError&) const = default;
};

// One listening socket and its accept thread, which keeps the listener alive while it runs.
class TamselSocketListener : public std::enable_shared_from_this<TamselSocketListener> {
 public:
  using AcceptHandler = std::function<void(int fd)>;  // takes ownership of the descriptor
  using EndHandler = std::function<void(std::int32_t error)>;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Absent while accepting; afterwards the errno with which accepting stopped.
  std::optional<std::int32_t> endedWith() const;
  // Removes the socket file (unless another listener has taken the path over since), shuts the
  // socket down, which wakes the blocked accept, and waits for the accept thread to end: it closes
  // the descriptor, runs the end handler and lets go of both handlers, so what they use may go as
  // soon as this returns. Called from a handler (on the accept thread) it cannot wait, and the
  // thread ends when the handler returns. Closes once; every later call from another thread
  // waits as well.
  void close();

  TamselSocketListener(int fd, std::string path, dev_t device, ino_t inode);
  // The last reference goes on the accept thread as it ends, or after it has ended.
  ~TamselSocketListener();
  TamselSocketListener(const TamselSocketListener&) = delete;
  TamselSocketListener& operator=(const TamselSocketListener&) = delete;

 private:
  friend std::expected<std::shared_ptr<TamselSocketListener>, TamselSocketError> tamselSocketListener(
      std::string_view, int, AcceptHandler, EndHandler);
  void acceptLoop(AcceptHandler onAccept, EndHandler onEnd);

  const int fd_;
  const std::string path_;
  const dev_t device_;
  const ino_t inode_;
  std::atomic<bool> closed_{false};
  mutable std::mutex lock_;
  std::optional<std::int32_t> ended_;
  std::mutex joinLock_;  // orders the start and the closers' joins of the accept thread
  std::thread acceptThread_;
};

// Listens on `path` (socket file mode 0600). A file already there is tried first: if a listener
// answers, this fails with EADDRINUSE and leaves it alone; otherwise the stale file is removed. An
// advisory lock on "<path>.lock" covers the check and the bind, so two listeners starting at once
// never remove each other's socket. onAccept runs on the accept thread, one connection at a time.
std::expected<std::shared_ptr<TamselSocketListener>, TamselSocketError> tamselSocketListener(
    std::string_view path, int backlog, TamselSocketListener::AcceptHandler onAccept,
    TamselSocketListener::EndHandler onEnd = nullptr);
// The same with backlog 4 and no end handler; the listening descriptor, or none.
std::optional<int> tamselSocketListen(std::string_view path, TamselSocketListener::AcceptHandler onAccept);

// Connects to `path`, blocking; the descriptor belongs to the caller.
std::expected<int, TamselSocketError> tamselSocketConnection(std::string_view path);
std::optional<int> tamselSocketConnect(std::string_view path);

// The peer's process id (SO_PEERCRED), none when unknown.
std::optional<std::int32_t> tamselPeerPID(int fd);
// The peer's user id (SO_PEERCRED), none when unknown.
std::optional<uid_t> tamselPeerUID(int fd);
// The ELF build-id of the peer's executable, none when it has none or cannot be read.
std::optional<std::vector<std::uint8_t>> tamselPeerExecutableBuildID(int fd);
// A pidfd naming exactly the peer process (SO_PEERPIDFD), owned by the caller; none when the
// system hands out none.
std::optional<int> tamselPeerPidfd(int fd);
// Whether the system hands out a pidfd for the peer.
bool tamselPeerHasAuditToken(int fd);

// Makes writing to a socket whose peer is gone an error, never the end of the process: the process
// ignores SIGPIPE (the system's own writes here use MSG_NOSIGNAL as well).
void tamselConfigureSocket(int fd);

}  // namespace tamsel::platform
