#include "player/client/tv_setup_connection.h"

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/net/tcp_connection.h"
#include "platform/os/logger.h"
#include "protocol/wire/frame.h"

namespace tamsel::player {

namespace asio = boost::asio;
using platform::net::NetError;
using platform::net::TcpConnection;

namespace {

const platform::Logger& tvSetupLog() {
  static const platform::Logger log{"org.tamsel.player", "tv-setup"};
  return log;
}

std::vector<std::uint8_t> frame(const TVSetupMessage& message) {
  const std::string json = tvSetupJSON(message);
  const auto length = static_cast<std::uint32_t>(json.size());
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), json.begin(), json.end());
  return bytes;
}

}  // namespace

struct TVSetupConnection::Impl : std::enable_shared_from_this<Impl> {
  enum class Phase { created, connecting, ready, failed, cancelled };

  Impl(asio::io_context& io, TVSetupConnection& owner) : io(io), strand(asio::make_strand(io)), owner(&owner) {}

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  // None once the object is gone. Held while a callback runs, so the object's destructor waits for
  // one under way on another thread (recursive: a callback may destroy the object).
  std::recursive_mutex ownerMutex;
  TVSetupConnection* owner;
  std::optional<platform::net::SocketAddress> endpoint;

  // Any thread: the connection and the sends waiting for it.
  std::mutex mutex;
  std::shared_ptr<TcpConnection> connection;
  std::vector<std::vector<std::uint8_t>> waiting;  // frames sent before the connection was made
  Phase phase = Phase::created;

  // The strand's: bytes of a frame not yet whole.
  std::vector<std::uint8_t> pending;

  void post(std::function<void(Impl&)> work) {
    asio::post(strand, [weak = weak_from_this(), work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    });
  }

  void closeWith(const std::optional<NetError>& error) {
    std::lock_guard lock(ownerMutex);
    if (owner && owner->onClose) owner->onClose(error);
  }

  // Reads the frame's message when somebody listens (unread otherwise).
  void deliver(std::span<const std::uint8_t> body) {
    std::lock_guard lock(ownerMutex);
    if (!owner || !owner->onMessage) return;
    auto message = tvSetupMessage(body);
    if (message) {
      owner->onMessage(*message);
    } else {
      tvSetupLog().error("message not understood: " + message.error());
    }
  }

  void connected(std::shared_ptr<TcpConnection> made) {
    std::vector<std::vector<std::uint8_t>> frames;
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::connecting && phase != Phase::created) {
        made->close();
        return;
      }
      connection = made;
      phase = Phase::ready;
      frames.swap(waiting);
    }
    tvSetupLog().info("connected " + made->remoteAddress().text());
    for (auto& bytes : frames) write(made, std::move(bytes));
    made->startReading([weak = weak_from_this()](std::expected<std::span<const std::uint8_t>, NetError> chunk) {
      auto self = weak.lock();
      if (!self) return;
      if (!chunk || chunk->empty()) {
        self->post([](Impl& impl) { impl.cancel(); });
        return;
      }
      self->post([bytes = std::vector<std::uint8_t>(chunk->begin(), chunk->end())](Impl& impl) { impl.received(bytes); });
    });
  }

  void failed(const NetError& error) {
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::connecting) return;
      phase = Phase::failed;
      waiting.clear();
    }
    tvSetupLog().error("connection failed: " + error.description());
    closeWith(error);
  }

  // The strand's: whole frames out of what has arrived.
  void received(const std::vector<std::uint8_t>& bytes) {
    if (isCancelled()) return;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (pending.size() - at >= 4) {
      const auto length = protocol::readBigEndian<std::uint32_t>(pending, at);
      if (length == 0 || length >= frameLimit) {
        cancel();
        return;
      }
      if (pending.size() - at - 4 < length) break;
      std::span<const std::uint8_t> body(pending.data() + at + 4, length);
      at += 4 + length;
      deliver(body);
      if (isCancelled()) return;  // a callback may end the connection
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }

  bool isCancelled() {
    std::lock_guard lock(mutex);
    return phase == Phase::cancelled;
  }

  // The strand's.
  void cancel() {
    std::shared_ptr<TcpConnection> ended;
    {
      std::lock_guard lock(mutex);
      if (phase == Phase::cancelled) return;
      phase = Phase::cancelled;
      ended = std::move(connection);
      waiting.clear();
    }
    if (ended) ended->close();
    closeWith(std::nullopt);
  }

  static void write(const std::shared_ptr<TcpConnection>& to, std::vector<std::uint8_t> bytes) {
    to->write(std::move(bytes), [](std::expected<void, NetError> written) {
      if (!written) tvSetupLog().error("send: " + written.error().description());
    });
  }
};

TVSetupConnection::TVSetupConnection(asio::io_context& io, std::shared_ptr<TcpConnection> connection)
    : impl_(std::make_shared<Impl>(io, *this)) {
  impl_->connection = std::move(connection);
}

TVSetupConnection::TVSetupConnection(asio::io_context& io, platform::net::SocketAddress endpoint)
    : impl_(std::make_shared<Impl>(io, *this)) {
  impl_->endpoint = std::move(endpoint);
}

TVSetupConnection::~TVSetupConnection() {
  std::shared_ptr<TcpConnection> ended;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->phase = Impl::Phase::cancelled;
    ended = std::move(impl_->connection);
  }
  if (ended) ended->close();
  std::lock_guard lock(impl_->ownerMutex);
  impl_->owner = nullptr;
}

void TVSetupConnection::start() {
  impl_->post([](Impl& impl) {
    std::shared_ptr<TcpConnection> accepted;
    {
      std::lock_guard lock(impl.mutex);
      if (impl.phase != Impl::Phase::created) return;
      accepted = impl.connection;
      if (!accepted) impl.phase = Impl::Phase::connecting;
    }
    if (accepted) {
      impl.connected(std::move(accepted));
      return;
    }
    TcpConnection::connect(impl.io, *impl.endpoint,
                           [weak = impl.weak_from_this()](std::expected<std::shared_ptr<TcpConnection>, NetError> made) {
                             auto self = weak.lock();
                             if (!self) {
                               if (made) (*made)->close();
                               return;
                             }
                             self->post([made = std::move(made)](Impl& impl) {
                               if (made) {
                                 impl.connected(*made);
                               } else {
                                 impl.failed(made.error());
                               }
                             });
                           });
  });
}

void TVSetupConnection::send(const TVSetupMessage& message) {
  auto bytes = frame(message);
  std::shared_ptr<TcpConnection> to;
  {
    std::lock_guard lock(impl_->mutex);
    switch (impl_->phase) {
      case Impl::Phase::ready:
        to = impl_->connection;
        break;
      case Impl::Phase::created:
      case Impl::Phase::connecting:
        impl_->waiting.push_back(std::move(bytes));
        return;
      case Impl::Phase::failed:
      case Impl::Phase::cancelled:
        tvSetupLog().error("send: the connection has ended");
        return;
    }
  }
  Impl::write(to, std::move(bytes));
}

void TVSetupConnection::cancel() {
  impl_->post([](Impl& impl) { impl.cancel(); });
}

}  // namespace tamsel::player
