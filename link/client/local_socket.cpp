#include "link/client/local_socket.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/private_files.h"

namespace tamsel::link {

namespace fs = std::filesystem;

std::string LocalLinkError::description() const {
  switch (kind) {
    case Kind::pathTooLong: return "socket path too long: " + text;
    case Kind::system: return text + " failed: " + std::strerror(code);
    case Kind::peerRejected: return "peer rejected: " + text;
    case Kind::noContainer: return "the Tamsel app group container is unavailable";
  }
  return text;
}

LocalSocketConnection::LocalSocketConnection(int fd, std::string label, std::optional<LocalPeerIdentity> peer)
    : fd_(fd), label_(std::move(label)), peer_(std::move(peer)) {}

LocalSocketConnection::~LocalSocketConnection() { ::close(fd_); }

std::expected<std::pair<std::shared_ptr<LocalSocketConnection>, std::shared_ptr<LocalSocketConnection>>, LocalLinkError>
LocalSocketConnection::pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(LocalLinkError::system("socketpair", errno));
  }
  platform::tamselConfigureSocket(fds[0]);
  platform::tamselConfigureSocket(fds[1]);
  return std::pair{std::make_shared<LocalSocketConnection>(fds[0], "socketpair a"),
                   std::make_shared<LocalSocketConnection>(fds[1], "socketpair b")};
}

std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> LocalSocketConnection::read(std::size_t capacity) {
  {
    std::lock_guard lock(lock_);
    if (closed_) return std::vector<std::uint8_t>{};
  }
  std::vector<std::uint8_t> buffer(capacity);
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), capacity, 0);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (errno != EINTR) return std::unexpected(protocol::ByteStreamError{LocalLinkError::system("read", errno).description()});
  }
}

std::expected<void, protocol::ByteStreamError> LocalSocketConnection::write(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(lock_);
    if (closed_) return std::unexpected(protocol::ByteStreamError{LocalLinkError::system("write", EPIPE).description()});
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return std::unexpected(protocol::ByteStreamError{LocalLinkError::system("write", errno).description()});
    }
  }
  return {};
}

void LocalSocketConnection::close() {
  std::optional<platform::PreTrustGuard::Pass> waiting;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
    waiting = std::move(waiting_);
  }
  ::shutdown(fd_, SHUT_RDWR);
}

void LocalSocketConnection::holdUntilWelcomed(platform::PreTrustGuard::Pass pass) {
  std::lock_guard lock(lock_);
  waiting_.emplace(std::move(pass));
}

void LocalSocketConnection::welcomed() {
  std::lock_guard lock(lock_);
  if (waiting_) waiting_->trusted();
}

void LocalSocketConnection::finish() { ::shutdown(fd_, SHUT_WR); }

std::string LocalRequirement::description(const platform::Installation& installation) const {
  return (identifier ? "identifier " + *identifier + " and " : std::string()) + "team " + installation.team;
}

std::expected<std::shared_ptr<LocalSocketConnection>, LocalLinkError> connectLocal(
    const std::optional<std::string>& path, const std::optional<LocalRequirement>& requirement,
    const platform::Installation& installation) {
  if (!path) return std::unexpected(LocalLinkError{LocalLinkError::Kind::noContainer, "", 0});
  if (platform::TamselSocketAddress::isOversized(*path) || path->find('\0') != std::string::npos) {
    return std::unexpected(LocalLinkError::pathTooLong(*path));
  }
  auto fd = platform::tamselSocketConnection(*path);
  if (!fd) return std::unexpected(LocalLinkError::system("connect " + *path, fd.error().code));
  std::optional<LocalPeerIdentity> peer;
  if (requirement) {
    auto identity = localPeerIdentity(*fd, *requirement, installation);
    if (identity && !identity->satisfiesRequirement) {
      identity = std::unexpected(LocalLinkError::peerRejected(identity->rejection.value_or("the listener is not Tamsel")));
    }
    if (!identity) {
      ::close(*fd);
      return std::unexpected(identity.error());
    }
    peer = *identity;
  }
  return std::make_shared<LocalSocketConnection>(*fd, "local " + fs::path(*path).filename().string(), peer);
}

std::expected<LocalPeerIdentity, LocalLinkError> localPeerIdentity(int fd, const LocalRequirement& requirement,
                                                                   const platform::Installation& installation) {
  const auto uid = platform::tamselPeerUID(fd);
  if (!uid) return std::unexpected(LocalLinkError::system("getpeereid", errno));
  if (*uid != ::geteuid()) {
    return std::unexpected(LocalLinkError::peerRejected("uid " + std::to_string(*uid) + " is not this user's"));
  }
  LocalPeerIdentity identity;
  identity.processIdentifier = platform::tamselPeerPID(fd).value_or(0);
  const platform::PeerValidation check = requirement.identifier
                                             ? platform::validatePeer(fd, *requirement.identifier, installation)
                                             : platform::validateTeamPeer(fd, installation);
  if (check.status == platform::PeerCheckStatus::valid) {
    // The check names the manifest that passed first: "<identifier> pid <pid> <program>".
    identity.signingIdentifier = check.detail.substr(0, check.detail.find(' '));
    identity.teamIdentifier = installation.team;
    identity.satisfiesRequirement = true;
    return identity;
  }
  identity.rejection = "pid " + std::to_string(identity.processIdentifier) + " identifier=? team=? does not satisfy " +
                       requirement.description(installation) + " (status " +
                       std::to_string(static_cast<std::int32_t>(check.status)) + ": " + check.detail + ")";
  return identity;
}

LocalSocketListener::LocalSocketListener(std::string path, const platform::Installation& installation, Serve serve,
                                         Log log, platform::Clock& clock)
    : path_(std::move(path)),
      installation_(installation),
      serve_(std::move(serve)),
      log_(std::move(log)),
      refusals_("LOCAL " + fs::path(path_).filename().string(), {}, clock, log_),
      waiting_("LOCAL " + fs::path(path_).filename().string(), {.connections = helloWaitLimit, .deadline = helloDeadline, .perSource = helloWaitPerProcess}, clock, log_),
      lines_(clock) {}

std::expected<void, LocalLinkError> LocalSocketListener::start() {
  const fs::path parent = fs::path(path_).parent_path();
  std::error_code error;
  if (!parent.empty() && !fs::exists(parent, error)) {
    if (auto made = platform::makePrivateFolder(parent); !made)
      return std::unexpected(LocalLinkError::system("mkdir " + parent.string(), made.error().code.value()));
  }
  if (platform::TamselSocketAddress::isOversized(path_) || path_.find('\0') != std::string::npos) {
    return std::unexpected(LocalLinkError::pathTooLong(path_));
  }
  // The accept thread holds the listener until its loop ends: releasing a listener does not stop it.
  auto listener = platform::tamselSocketListener(
      path_, 16, [self = shared_from_this()](int fd) { self->accepted(fd); },
      [self = shared_from_this()](std::int32_t) { self->log_("LOCAL accept loop ended path=" + self->path_); });
  if (!listener) {
    const std::string call = listener.error().call == "bind" || listener.error().call == "connect"
                                 ? listener.error().call + " " + path_
                                 : listener.error().call;
    return std::unexpected(LocalLinkError::system(call, listener.error().code));
  }
  {
    std::lock_guard lock(lock_);
    listener_ = *listener;
  }
  log_("LOCAL listening path=" + path_);
  return {};
}

void LocalSocketListener::stop() {
  std::shared_ptr<platform::TamselSocketListener> listener;
  {
    std::lock_guard lock(lock_);
    listener = std::exchange(listener_, nullptr);
  }
  if (listener) listener->close();
}

void LocalSocketListener::accepted(int fd) {
  auto identity = localPeerIdentity(fd, LocalRequirement::team(), installation_);
  if (identity && !identity->satisfiesRequirement) {
    identity = std::unexpected(LocalLinkError::peerRejected(*identity->rejection));
  }
  if (!identity) {
    refusals_.refused(identity.error().description());
    ::close(fd);
    return;
  }
  auto connection = std::make_shared<LocalSocketConnection>(fd, "local " + fs::path(path_).filename().string());
  // A listed program that opens connections and says nothing holds no more than its share of
  // places and threads; one that is still waiting at the deadline is closed.
  auto place = waiting_.admit([weak = std::weak_ptr<LocalSocketConnection>(connection)] {
    if (auto waiting = weak.lock()) waiting->close();
  }, "pid " + std::to_string(identity->processIdentifier));
  if (!place) return;  // counted and logged by the guard; the descriptor goes with the connection
  connection->holdUntilWelcomed(std::move(*place));
  if (auto line = lines_.sample("accepted", "LOCAL accepted identifier=" + identity->signingIdentifier + " team=" +
                                               identity->teamIdentifier + " pid=" + std::to_string(identity->processIdentifier) +
                                               " pellwick=" + (identity->satisfiesRequirement ? "true" : "false"))) {
    log_(*line);
  }
  serve_(std::move(connection), *identity);
}

}  // namespace tamsel::link
