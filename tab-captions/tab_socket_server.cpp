#include "tab-captions/tab_socket_server.h"

#include <cerrno>
#include <future>
#include <optional>
#include <vector>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/net/loopback_peer.h"
#include "platform/net/websocket_server.h"
#include "platform/os/line_throttle.h"
#include "platform/os/peer_text.h"
#include "platform/os/socket_process.h"
#include "tab-captions/tab_host_support.h"
#include "tab-captions/trust/secure_channel.h"
#include "tab-captions/trust/trust_frame.h"
#include "tab-captions/trust/trust_handshake.h"

namespace tamsel::tab_captions {

using platform::net::WebSocketConnection;

namespace {

// The processes the latest peers came from, looked at first: a program's reconnect loop then costs
// a look into its own descriptors, not into every process's. Used on the accept loop alone.
class RecentPeers {
 public:
  std::optional<pid_t> processOf(std::uint64_t inode, uid_t user) {
    auto pid = platform::processOfSocket(inode, user, recent_);
    if (!pid) return std::nullopt;
    std::erase(recent_, *pid);
    recent_.insert(recent_.begin(), *pid);
    if (recent_.size() > kept) recent_.pop_back();
    return pid;
  }

 private:
  static constexpr std::size_t kept = 8;
  std::vector<pid_t> recent_;
};

}  // namespace

class TabSocketServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Phase { hello, auth, deciding, open, closed };

  Connection(std::shared_ptr<WebSocketConnection> socket, platform::SerialQueue queue, TabLog log, TabTrust trust,
             std::shared_ptr<platform::LineThrottle> lines)
      : socket_(std::move(socket)),
        queue_(std::move(queue)),
        log_(std::move(log)),
        lines_(std::move(lines)),
        trust_(std::move(trust)),
        handshake_(trust_.device, platform::P256PrivateKey::generate()) {}

  std::function<void()> onAuthenticated;
  std::function<void(std::shared_ptr<TabCaptionHost>)> onClosed;
  std::shared_ptr<TabCaptionHost> host;

  Phase phase() const { return phase_; }
  const std::optional<platform::P256PublicKeyBytes>& extensionKey() const { return extensionKey_; }

  // The handshake's time-out is the socket layer's pre-trust deadline, counted from the accept.
  void start() { peerLine("socket", printed("extension socket from %s; handshake", socket_->remoteAddress().text().c_str()), false); }

  // The socket has ended (queue); `timedOut` when it was closed at the pre-trust deadline.
  void ended(bool timedOut) {
    if (timedOut && phase_ != Phase::open && phase_ != Phase::closed) {
      peerLine("timeout", "extension handshake not done in time; closing");
    }
    close();
  }

  // One whole WebSocket message (queue).
  void received(std::vector<std::uint8_t> message, WebSocketConnection::Opcode opcode) {
    if (phase_ == Phase::closed) return;
    if (opcode == WebSocketConnection::Opcode::text) {
      peerLine("text", "a text message on the extension socket; closing");
      close();
      return;
    }
    if (message.empty()) return;
    if (auto handled = handle(message); !handled) {
      peerLine("refused", printed("extension connection refused: %s", handled.error().description().c_str()));
      close();
    }
  }

  // Any thread: sealed and sent in call order on the queue; dropped unless the channel is open.
  void send(TabHostMessage message) {
    queue_.async([weak = weak_from_this(), message = std::move(message)] {
      auto self = weak.lock();
      if (!self || self->phase_ != Phase::open) return;
      auto json = encodeHostMessage(message);
      if (!json) return;
      TrustFrame frame{TrustFrame::tabMessage, Bytes(json->begin(), json->end())};
      auto sealed = self->channel_->seal(frame.encoded());
      if (!sealed) {
        self->log_.error(printed("sealing failed: %s", sealed.error().description().c_str()));
        self->close();
        return;
      }
      self->sendBinary(std::move(*sealed), nullptr);
    });
  }

  void close() {
    if (phase_ == Phase::closed) return;
    auto self = shared_from_this();  // onClosed drops the map's reference
    phase_ = Phase::closed;
    // An extension that authenticated is logged each time; other peers' ends a line a minute.
    if (host) {
      log_.info("extension disconnected");
    } else {
      peerLine("disconnected", "extension disconnected", false);
    }
    auto had = std::move(host);
    host.reset();
    if (had) had->stop();
    socket_->close();
    if (auto closed = std::move(onClosed)) closed(had);
  }

 private:
  // A line that any peer can cause before it is trusted: at most one a minute of each kind.
  void peerLine(std::string_view kind, std::string line, bool error = true) const {
    auto sampled = lines_->sample(kind, std::move(line));
    if (!sampled) return;
    if (error) {
      log_.error(*sampled);
    } else {
      log_.info(*sampled);
    }
  }

  std::expected<void, TrustError> handle(ByteView data) {
    switch (phase_) {
      case Phase::hello: {
        auto m2 = handshake_.receiveHello(data);
        if (!m2) return std::unexpected(m2.error());
        sendBinary(std::move(*m2), nullptr);
        phase_ = Phase::auth;
        return {};
      }
      case Phase::auth: {
        auto key = handshake_.receiveAuth(data);
        if (!key) return std::unexpected(key.error());
        extensionKey_ = *key;
        phase_ = Phase::deciding;
        trust_.authorize(*key, [weak = weak_from_this(), queue = queue_](TrustStatus status) {
          queue.async([weak, status] {
            if (auto self = weak.lock()) self->decided(status);
          });
        });
        return {};
      }
      case Phase::deciding:
        return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
      case Phase::open:
        return handleSealed(data);
      case Phase::closed:
        return {};
    }
    return {};
  }

  std::expected<void, TrustError> handleSealed(ByteView data) {
    auto plaintext = channel_->open(data);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto frame = TrustFrame::decoding(*plaintext);
    if (!frame) return std::unexpected(frame.error());
    if (frame->type == TrustFrame::tabMessage) {
      if (!host) return {};
      auto message = decodeClientMessage(std::string_view(reinterpret_cast<const char*>(frame->body.data()),
                                                          frame->body.size()));
      if (!message) {
        const std::string text = message.error().description();
        log_.error("bad message: " + platform::peerText(text));
        send(HostError{"bad message: " + text});
        return {};
      }
      host->receive(std::move(*message));
    } else if (frame->type == TrustFrame::tabAudio) {
      auto audio = PCMFrame::from(frame->body);
      if (!audio) {
        log_.error(printed("bad audio frame (%ld bytes)", static_cast<long>(frame->body.size())));
      } else if (host) {
        host->receive(std::move(*audio));
      }
    } else {
      log_.error(printed("frame of type %hhu ignored", frame->type));
    }
    return {};
  }

  void decided(TrustStatus status) {
    if (phase_ != Phase::deciding) return;  // closed by the time-out, revalidation or the peer
    auto finish = handshake_.finish(status);
    if (!finish) {
      close();
      return;
    }
    if (!finish->channel) {
      peerLine("key", printed("extension key refused (%s); closing", std::string(name(status)).c_str()), false);
      sendBinary(std::move(finish->message), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->close();
      });
      return;
    }
    sendBinary(std::move(finish->message), nullptr);
    channel_ = std::move(finish->channel);
    phase_ = Phase::open;
    socket_->trusted();
    log_.info(printed("extension authenticated from %s", socket_->remoteAddress().text().c_str()));
    if (onAuthenticated) onAuthenticated();
  }

  void sendBinary(Bytes data, std::function<void()> then) {
    if (backlog_ >= backlogLimit) {
      log_.error(printed("extension not reading (%ld bytes queued); closing", static_cast<long>(backlog_)));
      close();
      return;
    }
    const auto length = static_cast<std::int64_t>(data.size());
    backlog_ += length;
    socket_->send(std::move(data), WebSocketConnection::Opcode::binary,
                  [weak = weak_from_this(), queue = queue_, length, then = std::move(then)](auto result) {
                    queue.async([weak, length, then, failed = !result.has_value()] {
                      auto self = weak.lock();
                      if (!self) return;
                      self->backlog_ -= length;
                      if (failed) self->close();
                      if (then) then();
                    });
                  });
  }

  std::shared_ptr<WebSocketConnection> socket_;
  platform::SerialQueue queue_;
  TabLog log_;
  std::shared_ptr<platform::LineThrottle> lines_;
  TabTrust trust_;
  TrustServerHandshake handshake_;
  Phase phase_ = Phase::hello;
  std::optional<SecureChannel> channel_;  // while open; advanced by every seal and open
  std::optional<platform::P256PublicKeyBytes> extensionKey_;
  std::int64_t backlog_ = 0;
};

std::shared_ptr<TabSocketServer> TabSocketServer::make(std::uint16_t port, std::set<std::string> allowedOrigins,
                                                       TabTrust trust, MakeHost makeHost, platform::Clock& clock,
                                                       TabLog::Sink log) {
  return std::shared_ptr<TabSocketServer>(new TabSocketServer(port, std::move(allowedOrigins), std::move(trust),
                                                              std::move(makeHost), clock, std::move(log)));
}

TabSocketServer::TabSocketServer(std::uint16_t port, std::set<std::string> allowedOrigins, TabTrust trust,
                                 MakeHost makeHost, platform::Clock& clock, TabLog::Sink log)
    : port_(port),
      allowedOrigins_(std::move(allowedOrigins)),
      trust_(std::move(trust)),
      makeHost_(std::move(makeHost)),
      clock_(clock),
      log_("tab-socket", std::move(log)),
      lines_(std::make_shared<platform::LineThrottle>(clock)) {}

TabSocketServer::~TabSocketServer() {
  listener_.reset();  // stops accepting and closes what is left
  if (io_) {
    io_->stop();
    if (ioThread_.joinable()) ioThread_.join();
  }
}

std::expected<void, std::string> TabSocketServer::start(Ready ready) {
  io_ = std::make_unique<boost::asio::io_context>();
  platform::net::WebSocketServerOptions options;
  options.address = platform::net::SocketAddress::loopbackV4(port_);
  options.allowedOrigins.insert(allowedOrigins_.begin(), allowedOrigins_.end());
  options.maximumMessageBytes = maximumMessageBytes;
  // Extensions that have not finished the handshake: a few at once, each within the time-out, with
  // handshake messages of a few hundred bytes.
  auto guard = std::make_shared<platform::PreTrustGuard>(
      "extension socket", platform::PreTrustGuard::Limits{.connections = untrustedLimit, .deadline = handshakeTimeout, .frameBytes = 16'384,
                                      .perSource = untrustedPerProcess},
      clock_, [queue = queue_, log = log_](const std::string& line) { queue.async([log, line] { log.error(line); }); });
  options.preTrust = guard;
  // Another user's program is refused at accept, before a byte is read, as the Unix sockets refuse
  // it; a peer whose user cannot be told is refused too. This user's programs each hold at most
  // their share of the untrusted places (those whose process cannot be told share one).
  options.sourceOf = [uid = ::getuid(), recent = std::make_shared<RecentPeers>()](
                         const platform::net::SocketAddress& local,
                         const platform::net::SocketAddress& remote) -> std::expected<std::string, std::string> {
    auto peer = platform::net::loopbackPeer(local, remote);
    if (!peer) return std::unexpected("its user cannot be told: " + peer.error().description());
    if (peer->uid != uid) return std::unexpected("uid " + std::to_string(peer->uid) + " is not this user's");
    const auto pid = recent->processOf(peer->inode, uid);
    return pid ? "pid " + std::to_string(*pid) : std::string("a process that cannot be told");
  };

  // The layer's handlers run on the io thread: each only hands its event to the queue.
  std::weak_ptr<TabSocketServer> weak = weak_from_this();
  platform::SerialQueue queue = queue_;
  auto onConnection = [weak, queue](std::uint64_t id, auto work) {
    queue.async([weak, id, work = std::move(work)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (auto found = self->connections_.find(id); found != self->connections_.end()) work(*found->second);
    });
  };
  platform::net::WebSocketHandlers handlers;
  handlers.onOpen = [weak, queue](const std::shared_ptr<WebSocketConnection>& socket, const auto&) {
    queue.async([weak, socket] {
      if (auto self = weak.lock()) self->accept(socket);
    });
  };
  handlers.onMessage = [onConnection](WebSocketConnection& socket, std::vector<std::uint8_t> message, auto opcode) {
    onConnection(socket.id(), [message = std::move(message), opcode](Connection& connection) mutable {
      connection.received(std::move(message), opcode);
    });
  };
  handlers.onClose = [onConnection](WebSocketConnection& socket, const std::optional<platform::net::NetError>& error) {
    const bool timedOut = error && error->code == ETIMEDOUT;
    onConnection(socket.id(), [timedOut](Connection& connection) { connection.ended(timedOut); });
  };
  // A line at most once a minute, with the latest origin (bounded and escaped: the peer chose it).
  handlers.onRefusedOrigin = [weak, queue, guard](const std::string& origin) {
    const auto count = guard->countRefusal();
    if (!count) return;
    queue.async([weak, origin = platform::peerText(origin), count = *count] {
      auto self = weak.lock();
      if (!self) return;
      std::string line = "refused a socket from origin " + origin;
      if (count > 1) line += " (" + std::to_string(count) + " refusals since the last such line)";
      self->log_.error(line);
    });
  };
  auto listener = platform::net::WebSocketServer::start(*io_, std::move(options), std::move(handlers));
  if (!listener) return std::unexpected(listener.error().description());
  boundPort_ = (*listener)->localAddress().port();
  listener_ = std::move(*listener);
  ioThread_ = std::thread([io = io_.get()] {
    auto work = boost::asio::make_work_guard(*io);
    io->run();
  });
  queue_.async([ready = std::move(ready)] {
    if (ready) ready(std::nullopt);
  });
  return {};
}

void TabSocketServer::accept(const std::shared_ptr<WebSocketConnection>& socket) {
  auto connection = std::make_shared<Connection>(socket, queue_, log_, trust_, lines_);
  const std::uint64_t id = socket->id();
  connections_[id] = connection;
  std::weak_ptr<TabSocketServer> weakServer = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  connection->onAuthenticated = [weakServer, weakConnection] {
    auto self = weakServer.lock();
    auto connection = weakConnection.lock();
    if (!self || !connection) return;
    connection->host = self->makeHost_([weakConnection](TabHostMessage message) {
      if (auto connection = weakConnection.lock()) connection->send(std::move(message));
    });
    if (self->onConnections) self->onConnections(self->hosted());
    if (connection->host) connection->host->start();
  };
  connection->onClosed = [weakServer, id](std::shared_ptr<TabCaptionHost> host) {
    auto self = weakServer.lock();
    if (!self) return;
    self->connections_.erase(id);
    if (!host) return;  // never authenticated: removed silently
    if (self->onConnections) self->onConnections(self->hosted());
    if (self->onClose) self->onClose(std::move(host));
  };
  connection->start();
}

std::int64_t TabSocketServer::hosted() const {
  std::int64_t count = 0;
  for (const auto& [id, connection] : connections_) count += connection->host != nullptr;
  return count;
}

void TabSocketServer::revalidate(std::function<bool(const platform::P256PublicKeyBytes&)> check) {
  queue_.async([weak = weak_from_this(), check = std::move(check)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::shared_ptr<Connection>> refused;
    for (const auto& [id, connection] : self->connections_) {
      if (connection->extensionKey() && !check(*connection->extensionKey())) refused.push_back(connection);
    }
    for (const auto& connection : refused) {
      self->log_.info("closing an extension connection whose key is no longer authorised");
      connection->close();
    }
  });
}

void TabSocketServer::stop() {
  queue_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->listener_) self->listener_->stop();
    auto connections = std::move(self->connections_);
    self->connections_.clear();
    for (const auto& [id, connection] : connections) {
      // Reported here, as onClosed finds the map already emptied.
      auto host = connection->host;
      connection->onClosed = nullptr;
      connection->close();
      if (host && self->onClose) self->onClose(host);
    }
    if (self->onConnections) self->onConnections(0);
  });
}

void TabSocketServer::settle() const {
  std::promise<void> done;
  queue_.async([&done] { done.set_value(); });
  done.get_future().wait();
}

}  // namespace tamsel::tab_captions
