#pragma once
// The local Unix-socket link: a connection that carries framed traffic as a ByteStream, and a
// listener that checks each peer against this installation before handing it over. Blocking POSIX
// code: one accept thread per listener; callers read and write on threads of their own. Every send
// uses MSG_NOSIGNAL, so a vanished peer is an error, never a signal.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include "link/client/local_peer_identity.h"
#include "platform/os/clock.h"
#include "platform/os/line_throttle.h"
#include "platform/os/peer_identity.h"
#include "platform/os/pre_trust_guard.h"
#include "platform/os/unix_socket.h"
#include "protocol/wire/byte_stream.h"
#include "protocol/wire/half_closable.h"

namespace tamsel::link {

struct LocalLinkError {
  enum class Kind { pathTooLong, system, peerRejected, noContainer };
  Kind kind = Kind::system;
  std::string text;      // the path, the failing call's name, or the rejection reason
  std::int32_t code = 0;  // errno for `system`
  static LocalLinkError pathTooLong(std::string path) { return {Kind::pathTooLong, std::move(path), 0}; }
  static LocalLinkError system(std::string call, std::int32_t code) { return {Kind::system, std::move(call), code}; }
  static LocalLinkError peerRejected(std::string reason) { return {Kind::peerRejected, std::move(reason), 0}; }
  // "socket path too long: …", "<call> failed: <strerror>", "peer rejected: …"
  std::string description() const;
  bool operator==(const LocalLinkError&) const = default;
};

// What a local peer must be: any program that a manifest of the installation lists with its team,
// or, with an identifier, exactly the program of that manifest (a client's check that the listener
// is the application itself).
struct LocalRequirement {
  std::optional<std::string> identifier;
  static LocalRequirement team() { return {}; }
  static LocalRequirement program(std::string identifier) { return {std::move(identifier)}; }
  // "team K4HX7QM2WL" or "identifier org.tamsel.Tamsel and team K4HX7QM2WL"
  std::string description(const platform::Installation& installation) const;
  bool operator==(const LocalRequirement&) const = default;
};

class LocalSocketConnection final : public protocol::ByteStream, public protocol::HalfClosable {
 public:
  // Takes ownership of a connected descriptor; it is closed when the connection is released.
  LocalSocketConnection(int fd, std::string label, std::optional<LocalPeerIdentity> peer = std::nullopt);
  ~LocalSocketConnection() override;
  LocalSocketConnection(const LocalSocketConnection&) = delete;
  LocalSocketConnection& operator=(const LocalSocketConnection&) = delete;

  // Two connected ends, "socketpair a" and "socketpair b".
  static std::expected<std::pair<std::shared_ptr<LocalSocketConnection>, std::shared_ptr<LocalSocketConnection>>,
                       LocalLinkError>
  pair();

  std::string label() const override { return label_; }
  // Empty at once after close(); otherwise one read, retried on EINTR.
  std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> read(std::size_t capacity) override;
  // All bytes or an error; after close() "write failed: Broken pipe".
  std::expected<void, protocol::ByteStreamError> write(std::span<const std::uint8_t> bytes) override;
  // Shuts both directions down once, which wakes a blocked read with the end of the stream.
  void close() override;
  // Shuts the sending direction only.
  void finish() override;
  const std::optional<LocalPeerIdentity>& peer() const { return peer_; }
  int fd() const { return fd_; }
  // The listener's place for a connection waiting for its welcome, held until welcomed(), close()
  // or the connection's end.
  void holdUntilWelcomed(platform::PreTrustGuard::Pass pass);
  void welcomed();

 private:
  const int fd_;
  const std::string label_;
  const std::optional<LocalPeerIdentity> peer_;
  std::mutex lock_;
  bool closed_ = false;
  std::optional<platform::PreTrustGuard::Pass> waiting_;  // guarded by lock_
};

// Connects to the listener at `path` (none: the container could not be resolved, noContainer),
// labelled "local " + the socket's file name. With a requirement the listener is checked first and
// refused with peerRejected (the socket closed); the connection's `peer` is what the check found.
std::expected<std::shared_ptr<LocalSocketConnection>, LocalLinkError> connectLocal(
    const std::optional<std::string>& path, const std::optional<LocalRequirement>& requirement = std::nullopt,
    const platform::Installation& installation = platform::Installation::current());

// The identity of the peer on `fd`: another uid is refused outright (peerRejected "uid … is not this
// user's"); otherwise the peer is checked against `requirement`, and the result says whether it passed.
std::expected<LocalPeerIdentity, LocalLinkError> localPeerIdentity(int fd, const LocalRequirement& requirement,
                                                                   const platform::Installation& installation);

// Serves only peers that pass the installation's team check: any other (another user, a program no
// manifest lists, a changed binary) is closed at accept, before it can send a byte or hold a thread,
// and such refusals are logged at most once a minute ("LOCAL tamsel-link.sock: refused 3
// connections at accept: peer rejected: …"). Of the programs that pass, at most `helloWaitLimit`
// may wait for their welcome at once, and `helloWaitPerProcess` of one process (more are closed at
// accept, counted and logged the same way),
// each for `helloDeadline` at most; the server says welcomed() on the connection. A connection's
// own line is logged at most once a minute, with a count.
class LocalSocketListener : public std::enable_shared_from_this<LocalSocketListener> {
 public:
  using Serve = std::function<void(std::shared_ptr<LocalSocketConnection>, LocalPeerIdentity)>;
  using Log = std::function<void(const std::string&)>;
  static constexpr std::size_t helloWaitLimit = 16;
  static constexpr std::size_t helloWaitPerProcess = 8;
  static constexpr std::chrono::seconds helloDeadline{5};
  // Stores its arguments; touches nothing. `serve` runs on the accept thread, one peer at a time;
  // `clock` times the refusals' log lines.
  LocalSocketListener(std::string path, const platform::Installation& installation, Serve serve, Log log,
                      platform::Clock& clock);
  // Makes the parent folder (0700) when missing, replaces a stale socket file, binds (file 0600),
  // listens and starts the accept thread "local socket accept".
  std::expected<void, LocalLinkError> start();
  // Stops accepting and removes the socket file; any number of times, also before start().
  void stop();
  const std::string& path() const { return path_; }

 private:
  void accepted(int fd);
  const std::string path_;
  const platform::Installation& installation_;
  const Serve serve_;
  const Log log_;
  platform::PreTrustGuard refusals_;
  platform::PreTrustGuard waiting_;  // connections waiting for their welcome
  platform::LineThrottle lines_;
  std::mutex lock_;
  std::shared_ptr<platform::TamselSocketListener> listener_;  // guarded by lock_
};

}  // namespace tamsel::link
