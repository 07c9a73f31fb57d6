#include "link/quic/quic_endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/quic/log_forwarding.h"
#include "link/quic/path_upgrade.h"
#include "link/quic/runtime.h"

namespace tamsel::link::quic {

namespace net = platform::net;

namespace {

// The local address the system sends from towards `remote`, so that a connection's path names the
// address its replies arrive on (a wildcard socket reports each datagram's own destination).
std::optional<net::SocketAddress> sourceFor(const net::SocketAddress& remote, std::uint16_t port) {
  const int fd = ::socket(remote.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<net::SocketAddress> source;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::connect(fd, remote.address(), remote.length()) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    source = net::SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&local), length);
  }
  ::close(fd);
  if (source) source = source->withPort(port);
  return source;
}

void route(const std::shared_ptr<EndpointCore>& core, const net::Datagram& datagram) {
  std::lock_guard lock(core->lock);
  // ngtcp2 asserts on an empty packet: a zero-length datagram from anyone would end the process.
  if (core->closed || datagram.bytes.empty()) return;
  if (isProbe(datagram.bytes)) {
    if (!RelayAddresses::isRelay(datagram.remote)) onProbeLocked(*core, datagram);
    return;
  }
  ngtcp2_version_cid ids{};
  if (ngtcp2_pkt_decode_version_cid(&ids, datagram.bytes.data(), datagram.bytes.size(), connectionIdLength) != 0) return;
  const std::string id(reinterpret_cast<const char*>(ids.dcid), ids.dcidlen);
  if (auto found = core->byConnectionId.find(id); found != core->byConnectionId.end()) {
    const auto connection = found->second;
    connection->onDatagramLocked(datagram);
    return;
  }
  if (!core->onIncoming) return;
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.bytes.data(), datagram.bytes.size()) != 0) return;
  const auto connection = QuicConnection::acceptLocked(core, header, datagram);
  if (!connection) {
    emitLog(LogLevel::debug, logTarget, "incoming refused", {{"error", "cannot start a connection"}});
    return;
  }
  // Replaced once the handshake completed.
  connection->onEnded = [](const LinkError& reason) {
    emitLog(LogLevel::debug, logTarget, "incoming handshake failed", {{"error", reason.text}});
  };
  connection->onEstablished = [weak = std::weak_ptr(core)](QuicConnection& established) {
    if (auto owner = weak.lock(); owner && owner->onIncoming) owner->onIncoming(established.shared_from_this());
  };
  connection->onDatagramLocked(datagram);
}

}  // namespace

std::expected<std::unique_ptr<QuicEndpoint>, net::NetError> QuicEndpoint::bind(std::span<const std::uint8_t, 32> secret,
                                                                              std::uint16_t port, bool direct,
                                                                              IncomingHandler onIncoming,
                                                                              std::chrono::milliseconds idleTimeout,
                                                                              std::optional<std::string> relay) {
  auto& io = LinkRuntime::shared().context();
  auto core = std::make_shared<EndpointCore>(io);
  auto tls = TlsCredentials::make(secret, QuicConnection::peerCheck());
  if (!tls) return std::unexpected(net::NetError{"tls", "", 0, tls.error()});
  core->tls = std::move(*tls);
  core->onIncoming = std::move(onIncoming);
  core->idleTimeout = idleTimeout;
  if (direct) {
    auto sockets = net::bindWildcards(io, port);
    if (!sockets) return std::unexpected(sockets.error());
    core->v4 = std::move(sockets->v4);
    core->v6 = std::move(sockets->v6);
  }
  for (net::UdpSocket* socket : {core->v4.get(), core->v6.get()}) {
    if (socket == nullptr) continue;
    socket->startReceiving([weak = std::weak_ptr(core)](const net::Datagram& datagram) {
      if (auto owner = weak.lock()) route(owner, datagram);
    }, [](const net::NetError&) {});
  }
  if (relay) {
    RelayClient::Handlers handlers;
    handlers.onDatagram = [weak = std::weak_ptr(core)](const EndpointID& from, std::span<const std::uint8_t> payload) {
      const auto owner = weak.lock();
      if (!owner) return;
      route(owner, {payload, RelayAddresses::local(), owner->relayAddresses.addressOf(from), 0});
    };
    handlers.onOffer = [weak = std::weak_ptr(core)](const EndpointID& from, const std::string& offer) {
      if (const auto owner = weak.lock()) onDirectOffer(owner, from, offer);
    };
    core->relay = RelayClient::start(io, std::move(*relay), secret, std::move(handlers));
  }
  return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(core)));
}

QuicEndpoint::~QuicEndpoint() { close(); }

void QuicEndpoint::receive(const net::Datagram& datagram) { route(core_, datagram); }

std::vector<net::SocketAddress> QuicEndpoint::localAddresses() const {
  std::vector<net::SocketAddress> addresses;
  for (const net::UdpSocket* socket : {core_->v4.get(), core_->v6.get()}) {
    if (socket != nullptr) addresses.push_back(socket->localAddress());
  }
  return addresses;
}

std::vector<net::SocketAddress> QuicEndpoint::interfaceAddresses() const {
  std::lock_guard lock(core_->lock);
  return interfaceAddressesLocked(*core_);
}

std::expected<Conn, LinkError> QuicEndpoint::connect(
    const EndpointID& peer, std::span<const std::string> relays, std::span<const net::SocketAddress> addresses,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The relay answers wherever the peer sits, so a dial starts there when both use the same one.
  const bool viaRelay = core_->relay && std::ranges::find(relays, core_->relay->url()) != relays.end();
  if (viaRelay && !core_->relay->waitOnline(deadline.value_or(std::chrono::steady_clock::time_point::max()))) {
    return std::unexpected(LinkError{LinkError::Kind::timedOut, "connect timed out"});
  }
  Conn connection;
  {
    std::lock_guard lock(core_->lock);
    if (core_->closed) return std::unexpected(LinkError{LinkError::Kind::other, "endpoint closed"});
    std::optional<net::SocketAddress> local, remote;
    if (viaRelay) {
      local = RelayAddresses::local();
      remote = core_->relayAddresses.addressOf(peer);
    } else {
      const net::UdpSocket* socket = nullptr;
      for (const auto& address : addresses) {
        socket = address.isV6() ? core_->v6.get() : core_->v4.get();
        if (socket != nullptr) {
          remote = address;
          break;
        }
      }
      if (!remote) {
        return std::unexpected(LinkError{LinkError::Kind::other, relays.empty() ? "no direct address to dial"
                                                                                : "no direct address to dial, and not on the peer's relay"});
      }
      local = sourceFor(*remote, socket->localAddress().port());
      if (!local) return std::unexpected(LinkError{LinkError::Kind::other, "no route to " + remote->text()});
    }
    auto dialled = QuicConnection::dialLocked(core_, peer, *local, *remote);
    if (!dialled) return std::unexpected(dialled.error());
    connection = std::move(*dialled);
  }
  if (auto established = connection->waitEstablished(deadline); !established) return std::unexpected(established.error());
  if (viaRelay) offerDirectPath(core_, peer, false);
  return connection;
}

void QuicEndpoint::close() {
  std::lock_guard lock(core_->lock);
  if (core_->closed) return;
  if (core_->onIncoming) emitLog(LogLevel::debug, logTarget, "accept loop finished");
  core_->onIncoming = nullptr;
  auto connections = core_->byConnectionId;
  for (auto& [id, connection] : connections) {
    connection->closeLocked(0, "closed");
    connection->dropLocked();
  }
  core_->closed = true;
  if (core_->relay) core_->relay->stop();
  for (net::UdpSocket* socket : {core_->v4.get(), core_->v6.get()}) {
    if (socket != nullptr) socket->close();
  }
  core_->byConnectionId.clear();
  core_->changed.notify_all();
}

bool QuicEndpoint::closed() const {
  std::lock_guard lock(core_->lock);
  return core_->closed;
}

}  // namespace tamsel::link::quic
