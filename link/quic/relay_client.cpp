#include "link/quic/relay_client.h"

#include <array>
#include <atomic>
#include <deque>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "link/quic/log_forwarding.h"
#include "link/quic/node_identity.h"
#include "link/quic/relay_frames.h"

namespace tamsel::link::quic {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

constexpr std::size_t outboxLimit = 4096;  // datagrams and frames waiting to be written; more are dropped (QUIC resends)
constexpr auto retryAfter = std::chrono::seconds(1);
constexpr auto openTimeout = std::chrono::seconds(10);  // from the TCP connect to the TLS handshake's end

struct Target {
  bool tls = false;
  std::string host, port, path;
};

// Scheme, host, port and path of a "ws://host[:port][/path]" or "wss://…" URL.
std::optional<Target> targetOf(std::string_view url) {
  Target target;
  if (url.starts_with("wss://")) {
    target = {true, "", "443", "/"};
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    target = {false, "", "80", "/"};
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) target.path = url.substr(slash);
  std::string_view afterHost;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    target.host = authority.substr(1, close - 1);
    afterHost = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    target.host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (afterHost.starts_with(':')) target.port = afterHost.substr(1);
  if (target.host.empty() || target.port.empty()) return std::nullopt;
  return target;
}

// A client context that accepts only a relay whose certificate chains to one of the system's trusted
// authorities (OpenSSL's default store, or the file SSL_CERT_FILE names), at TLS 1.2 or later.
std::unique_ptr<ssl::context> tlsClientContext() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  beast::error_code ignored;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ignored);
  context->set_default_verify_paths(ignored);
  context->set_verify_mode(ssl::verify_peer, ignored);
  return context;
}

// The certificate must name the URL's host: as an IP address when it is one, else as a DNS name
// (which is also sent as the server name).
bool expectHost(SSL* handle, const std::string& host) {
  beast::error_code notAnAddress;
  asio::ip::make_address(host, notAnAddress);
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  if (!notAnAddress) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  return SSL_set_tlsext_host_name(handle, host.c_str()) == 1 && X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
}

}  // namespace

struct RelayClient::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, std::string url, std::span<const std::uint8_t, 32> secret, Handlers handlers)
      : strand(asio::make_strand(io)), resolver(strand), retry(strand), url(std::move(url)),
        id(endpointIdOfSecret(secret)), handlers(std::move(handlers)), target(targetOf(this->url)),
        tls(target && target->tls ? tlsClientContext() : nullptr) {
    std::copy(secret.begin(), secret.end(), this->secret.begin());
  }

  // Everything below runs on the strand.
  void connect() {
    if (stopped) return;
    if (!target) {
      emitLog(LogLevel::warn, logTarget, "relay url not usable; the node stays offline", {{"relay", url}});
      return;
    }
    const auto attempt = ++generation;
    resolver.async_resolve(target->host, target->port, [self = shared_from_this(), attempt](
                                                           const beast::error_code& error, tcp::resolver::results_type found) {
      if (attempt != self->generation) return;
      if (error) return self->fail("resolve", error);
      if (self->tls) {
        auto socket = std::make_shared<TlsSocket>(self->strand, *self->tls);
        if (!expectHost(socket->next_layer().native_handle(), self->target->host)) {
          return self->fail("tls", beast::error_code(EINVAL, beast::generic_category()));
        }
        self->socket = socket;
        self->open(attempt, socket, found);
      } else {
        auto socket = std::make_shared<PlainSocket>(self->strand);
        self->socket = socket;
        self->open(attempt, socket, found);
      }
    });
  }

  template <class Socket>
  void open(std::uint64_t attempt, const std::shared_ptr<Socket>& socket, const tcp::resolver::results_type& found) {
    beast::get_lowest_layer(*socket).expires_after(openTimeout);
    beast::get_lowest_layer(*socket).async_connect(found, [self = shared_from_this(), attempt, socket](const beast::error_code& error,
                                                                                                      const tcp::endpoint&) {
      if (attempt != self->generation) return;
      if (error) return self->fail("connect", error);
      // Datagrams are small and must not wait for the relay's delayed ack.
      beast::error_code ignored;
      beast::get_lowest_layer(*socket).socket().set_option(tcp::no_delay(true), ignored);
      if constexpr (std::is_same_v<Socket, TlsSocket>) {
        socket->next_layer().async_handshake(ssl::stream_base::client, [self, attempt, socket](const beast::error_code& error) {
          if (attempt != self->generation) return;
          if (error) return self->fail("tls", error);
          self->upgrade(attempt, socket);
        });
      } else {
        self->upgrade(attempt, socket);
      }
    });
  }

  template <class Socket>
  void upgrade(std::uint64_t attempt, const std::shared_ptr<Socket>& socket) {
    beast::get_lowest_layer(*socket).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.idle_timeout = std::chrono::seconds(10);
    timeouts.keep_alive_pings = true;
    socket->set_option(timeouts);
    // The relay takes only this origin, which no web page can claim.
    socket->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::origin, "tamsel-link"); }));
    socket->binary(true);
    socket->read_message_max(relayMessageLimit);
    socket->async_handshake(target->host + ":" + target->port, target->path, [self = shared_from_this(), attempt, socket](const beast::error_code& error) {
      if (attempt != self->generation) return;
      if (error) return self->fail("handshake", error);
      self->read(attempt, socket);
    });
  }

  template <class Socket>
  void read(std::uint64_t attempt, const std::shared_ptr<Socket>& socket) {
    socket->async_read(buffer, [self = shared_from_this(), attempt, socket](const beast::error_code& error, std::size_t) {
      if (attempt != self->generation) return;
      if (error) return self->fail("read", error);
      const auto data = self->buffer.cdata();
      std::vector<std::uint8_t> message(static_cast<const std::uint8_t*>(data.data()),
                                        static_cast<const std::uint8_t*>(data.data()) + data.size());
      self->buffer.consume(self->buffer.size());
      self->handle(message);
      if (attempt == self->generation) self->read(attempt, socket);
    });
  }

  void handle(std::span<const std::uint8_t> message) {
    auto frame = decodeRelayFrame(message);
    if (!frame) {
      emitLog(LogLevel::debug, logTarget, "relay frame dropped", {{"error", frame.error()}});
      return;
    }
    switch (frame->kind) {
      case RelayFrameKind::challenge: {
        const auto signature = signWithSecret(secret, relayHelloMessage(frame->body));
        ++waiting;
        queue(encodeRelayFrame({RelayFrameKind::hello, id.bytes(), {signature.begin(), signature.end()}}));
        break;
      }
      case RelayFrameKind::welcome: {
        {
          std::lock_guard lock(mutex);
          online = true;
          observed = std::string(frame->body.begin(), frame->body.end());
        }
        changed.notify_all();
        emitLog(LogLevel::info, logTarget, "home relay online", {{"relay", url}, {"observed", *observed}});
        break;
      }
      case RelayFrameKind::datagram:
        if (handlers.onDatagram && !stoppedFlag) handlers.onDatagram(*EndpointID::fromBytes(frame->peer), frame->body);
        break;
      case RelayFrameKind::batch:
        for (const auto datagram : batchDatagrams(frame->body)) {
          if (!handlers.onDatagram || stoppedFlag) break;
          handlers.onDatagram(*EndpointID::fromBytes(frame->peer), datagram);
        }
        break;
      case RelayFrameKind::offer:
        if (handlers.onOffer && !stoppedFlag) {
          handlers.onOffer(*EndpointID::fromBytes(frame->peer), std::string(frame->body.begin(), frame->body.end()));
        }
        break;
      case RelayFrameKind::hello:
        break;  // only nodes send it
    }
  }

  void queue(std::vector<std::uint8_t> frame) {
    if (!connected()) {
      --waiting;
      return;
    }
    outbox.push_back({std::move(frame), 1});
    if (!writing) withSocket([&](const auto& open) { writeNext(generation, open); });
  }

  // While a message is being written, a datagram joins the last batch waiting behind it when that one
  // is for the same peer and has room: under load one message carries many packets, and an idle
  // link sends each at once.
  void queueDatagram(const EndpointID& to, std::span<const std::uint8_t> datagram) {
    if (connected() && writing && outbox.size() > 1) {
      auto& last = outbox.back();
      const auto peer = to.bytes();
      if (last.bytes[0] == static_cast<std::uint8_t>(RelayFrameKind::batch) &&
          std::equal(peer.begin(), peer.end(), last.bytes.begin() + 1) && last.bytes.size() + 2 + datagram.size() <= relayMessageLimit) {
        appendToBatch(last.bytes, datagram);
        ++last.carried;
        return;
      }
    }
    RelayFrame batch{RelayFrameKind::batch, to.bytes(), {}};
    appendToBatch(batch.body, datagram);
    queue(encodeRelayFrame(batch));
  }

  template <class Socket>
  void writeNext(std::uint64_t attempt, const std::shared_ptr<Socket>& socket) {
    writing = true;
    socket->async_write(asio::buffer(outbox.front().bytes), [self = shared_from_this(), attempt, socket](const beast::error_code& error, std::size_t) {
      if (attempt != self->generation) return;
      self->waiting -= self->outbox.front().carried;
      self->outbox.pop_front();
      if (error) return self->fail("write", error);
      if (self->outbox.empty()) {
        self->writing = false;
      } else {
        self->writeNext(attempt, socket);
      }
    });
  }

  bool connected() const { return !std::holds_alternative<std::monostate>(socket); }
  // Calls `use` with the current attempt's socket, if there is one.
  template <class Use>
  void withSocket(Use&& use) {
    std::visit([&](const auto& open) {
      if constexpr (!std::is_same_v<std::decay_t<decltype(open)>, std::monostate>) use(open);
    }, socket);
  }

  // Ends the current attempt: its operations become stale, and the next one starts after a pause.
  void fail(std::string_view step, const beast::error_code& error) {
    const bool wasOnline = endAttempt();
    emitLog(wasOnline ? LogLevel::warn : LogLevel::debug, logTarget, wasOnline ? "home relay lost" : "relay not reached",
            {{"relay", url}, {"step", step}, {"error", error.message()}});
    if (stopped) return;
    retry.expires_after(retryAfter);
    retry.async_wait([self = shared_from_this()](const beast::error_code& error) {
      if (!error) self->connect();
    });
  }

  bool endAttempt() {
    ++generation;
    withSocket([](const auto& open) {
      beast::error_code ignored;
      beast::get_lowest_layer(*open).socket().close(ignored);
    });
    socket = std::monostate{};
    for (const auto& message : outbox) waiting -= message.carried;
    outbox.clear();
    writing = false;
    std::lock_guard lock(mutex);
    const bool wasOnline = online;
    online = false;
    observed.reset();
    return wasOnline;
  }

  asio::strand<asio::io_context::executor_type> strand;
  tcp::resolver resolver;
  asio::steady_timer retry;
  std::variant<std::monostate, std::shared_ptr<PlainSocket>, std::shared_ptr<TlsSocket>> socket;  // the attempt's
  beast::flat_buffer buffer;
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::size_t carried = 1;  // the datagrams or frames it counts for in `waiting`
  };
  std::deque<Outgoing> outbox;
  bool writing = false;
  std::uint64_t generation = 0;  // the current attempt; completions of earlier ones do nothing
  bool stopped = false;

  const std::string url;
  std::array<std::uint8_t, 32> secret{};
  const EndpointID id;
  const Handlers handlers;
  const std::optional<Target> target;
  const std::unique_ptr<ssl::context> tls;  // for a "wss://" relay

  // Any thread.
  std::atomic<std::size_t> waiting{0};  // datagrams and frames posted or in the outbox
  std::atomic<bool> stoppedFlag{false};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool online = false;                 // under mutex
  std::optional<std::string> observed;  // under mutex
};

std::shared_ptr<RelayClient> RelayClient::start(asio::io_context& io, std::string url, std::span<const std::uint8_t, 32> secret,
                                                Handlers handlers) {
  auto impl = std::make_shared<Impl>(io, std::move(url), secret, std::move(handlers));
  asio::post(impl->strand, [impl] { impl->connect(); });
  return std::shared_ptr<RelayClient>(new RelayClient(impl));
}

RelayClient::~RelayClient() { stop(); }

const std::string& RelayClient::url() const { return impl_->url; }

bool RelayClient::online() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->online;
}

bool RelayClient::waitOnline(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_until(lock, deadline, [&] { return impl_->online; });
}

std::optional<std::string> RelayClient::observedAddress() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->observed;
}

void RelayClient::send(const EndpointID& to, std::span<const std::uint8_t> payload) {
  if (!online() || impl_->waiting >= outboxLimit || payload.size() > relayBatchBytes - 2) return;
  ++impl_->waiting;
  asio::post(impl_->strand, [impl = impl_, to, datagram = std::vector<std::uint8_t>(payload.begin(), payload.end())] {
    impl->queueDatagram(to, datagram);
  });
}

void RelayClient::offer(const EndpointID& to, const std::string& addresses) {
  post({RelayFrameKind::offer, to.bytes(), {addresses.begin(), addresses.end()}});
}

void RelayClient::post(const RelayFrame& frame) {
  if (!online() || impl_->waiting >= outboxLimit) return;
  ++impl_->waiting;
  asio::post(impl_->strand, [impl = impl_, message = encodeRelayFrame(frame)]() mutable { impl->queue(std::move(message)); });
}

void RelayClient::stop() {
  impl_->stoppedFlag = true;
  asio::post(impl_->strand, [impl = impl_] {
    if (impl->stopped) return;
    impl->stopped = true;
    impl->retry.cancel();
    impl->resolver.cancel();
    impl->endAttempt();
  });
  std::lock_guard lock(impl_->mutex);
  impl_->online = false;
}

}  // namespace tamsel::link::quic
