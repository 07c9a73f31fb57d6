#include "link/quic/link_handles.h"

#include <array>
#include <limits>
#include <mutex>

namespace tamsel::link {

namespace {

using Id = std::array<std::uint8_t, 32>;

EndpointID endpointOf(const Id& bytes) { return *EndpointID::fromBytes(bytes); }

template <class Handle>
EndpointID remoteOf(Handle* handle, void (*read)(const void*, std::uint8_t*)) {
  Id bytes{};
  read(handle, bytes.data());
  return endpointOf(bytes);
}

std::optional<std::chrono::microseconds> rttOf(std::int64_t microseconds) {
  if (microseconds < 0) return std::nullopt;
  return std::chrono::microseconds(microseconds);
}

}  // namespace

std::uint32_t linkMilliseconds(std::chrono::nanoseconds duration) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (milliseconds < 0) return 0;
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  return milliseconds > static_cast<std::int64_t>(most) ? most : static_cast<std::uint32_t>(milliseconds);
}

std::optional<std::string> takeLinkString(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  tamsel_link_string_free(text);
  return copy;
}

TamselLinkError linkError(std::int32_t status, char* text, std::string_view fallback) {
  std::string message = takeLinkString(text).value_or(std::string(fallback));
  switch (status) {
    case -2: return TamselLinkError::notPaired(std::move(message));
    case -3: return TamselLinkError::timedOut(std::move(message));
    default: return TamselLinkError::failed(std::move(message));
  }
}

std::optional<EndpointID> endpointIDOfSecret(std::span<const std::uint8_t> secret) {
  if (secret.size() != 32) return std::nullopt;
  Id id{};
  if (!tamsel_link_secret_endpoint_id(secret.data(), id.data())) return std::nullopt;
  return endpointOf(id);
}

std::expected<EndpointID, TamselLinkError> endpointIDOfTicket(std::string_view ticket) {
  const std::string text(ticket);
  Id id{};
  char* error = nullptr;
  if (!tamsel_link_ticket_endpoint_id(text.c_str(), id.data(), &error)) {
    return std::unexpected(TamselLinkError::failed(takeLinkString(error).value_or("invalid ticket")));
  }
  return endpointOf(id);
}

// Node.

std::expected<std::unique_ptr<TamselLinkNode>, TamselLinkError> TamselLinkNode::bind(
    std::span<const std::uint8_t> secret, TamselLinkBindOptions options, std::uint16_t port,
    const std::optional<std::string>& relay) {
  if (secret.size() != 32) return std::unexpected(TamselLinkError::failed("secret key must be 32 bytes"));
  char* error = nullptr;
  tamsel_link_node* handle =
      tamsel_link_node_bind(secret.data(), options.rawValue, port, relay ? relay->c_str() : nullptr, &error);
  if (handle == nullptr) return std::unexpected(TamselLinkError::failed(takeLinkString(error).value_or("bind failed")));
  Id id{};
  tamsel_link_node_id(handle, id.data());
  return std::unique_ptr<TamselLinkNode>(new TamselLinkNode(handle, endpointOf(id)));
}

TamselLinkNode::~TamselLinkNode() {
  tamsel_link_node_close(handle_);
  tamsel_link_node_free(handle_);
}

std::optional<std::string> TamselLinkNode::homeRelay() const { return takeLinkString(tamsel_link_node_home_relay(handle_)); }

std::string TamselLinkNode::ticket(std::chrono::nanoseconds wait) {
  return takeLinkString(tamsel_link_node_ticket(handle_, linkMilliseconds(wait))).value_or("");
}

void TamselLinkNode::setAllowlist(const std::vector<EndpointID>& ids) {
  std::vector<std::uint8_t> joined;
  joined.reserve(32 * ids.size());
  for (const EndpointID& id : ids) joined.insert(joined.end(), id.bytes().begin(), id.bytes().end());
  tamsel_link_node_set_allowlist(handle_, joined.data(), ids.size());
}

void TamselLinkNode::setPairingOpen(bool open) { tamsel_link_node_set_pairing_open(handle_, open); }

std::unique_ptr<TamselLinkStream> TamselLinkNode::accept() {
  tamsel_link_link* link = tamsel_link_node_accept(handle_);
  if (link == nullptr) return nullptr;
  return std::make_unique<TamselLinkStream>(link);
}

std::expected<std::unique_ptr<TamselLinkConnection>, TamselLinkError> TamselLinkNode::connect(
    const std::string& ticket, std::chrono::nanoseconds timeout) {
  std::int32_t status = -1;
  char* error = nullptr;
  tamsel_link_conn* conn = tamsel_link_node_connect(handle_, ticket.c_str(), linkMilliseconds(timeout), &status, &error);
  if (conn == nullptr) return std::unexpected(linkError(status, error, "connect failed"));
  return std::make_unique<TamselLinkConnection>(conn);
}

std::expected<std::unique_ptr<TamselLinkStream>, TamselLinkError> TamselLinkNode::dial(const std::string& ticket,
                                                                                     std::chrono::nanoseconds timeout) {
  std::int32_t status = -1;
  char* error = nullptr;
  tamsel_link_link* link = tamsel_link_node_dial(handle_, ticket.c_str(), linkMilliseconds(timeout), &status, &error);
  if (link == nullptr) return std::unexpected(linkError(status, error, "dial failed"));
  return std::make_unique<TamselLinkStream>(link);
}

void TamselLinkNode::close() { tamsel_link_node_close(handle_); }

// Connection.

TamselLinkConnection::TamselLinkConnection(tamsel_link_conn* handle) : handle_(handle), remoteID_(remoteOf(handle, &tamsel_link_conn_remote_id)) {}

TamselLinkConnection::~TamselLinkConnection() {
  tamsel_link_conn_close(handle_);
  tamsel_link_conn_free(handle_);
}

std::expected<std::unique_ptr<TamselLinkStream>, TamselLinkError> TamselLinkConnection::open(
    std::chrono::nanoseconds timeout) {
  std::int32_t status = -1;
  char* error = nullptr;
  tamsel_link_link* link = tamsel_link_conn_open(handle_, linkMilliseconds(timeout), &status, &error);
  if (link == nullptr) return std::unexpected(linkError(status, error, "open failed"));
  return std::make_unique<TamselLinkStream>(link);
}

std::optional<TamselLinkError> TamselLinkConnection::waitClosed(std::chrono::nanoseconds timeout) {
  char* error = nullptr;
  const std::int32_t status = tamsel_link_conn_wait_closed(handle_, linkMilliseconds(timeout), &error);
  if (status == 0) return std::nullopt;
  return linkError(status, error, "connection closed");
}

void TamselLinkConnection::close() { tamsel_link_conn_close(handle_); }

std::string TamselLinkConnection::path() const { return takeLinkString(tamsel_link_conn_path(handle_)).value_or("none"); }

std::optional<std::chrono::microseconds> TamselLinkConnection::rtt() const { return rttOf(tamsel_link_conn_rtt_us(handle_)); }

// Stream.

TamselLinkStream::TamselLinkStream(tamsel_link_link* handle)
    : handle_(handle), remoteID_(remoteOf(handle, &tamsel_link_link_remote_id)), allowlisted_(tamsel_link_link_allowlisted(handle)) {}

TamselLinkStream::~TamselLinkStream() {
  tamsel_link_link_close(handle_);
  tamsel_link_link_free(handle_);
}

std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> TamselLinkStream::read(std::size_t capacity) {
  std::vector<std::uint8_t> buffer(capacity);
  char* error = nullptr;
  const std::int64_t count = tamsel_link_link_read(handle_, buffer.data(), capacity, &error);
  if (count < 0) {
    return std::unexpected(protocol::ByteStreamError{linkError(static_cast<std::int32_t>(count), error, "read failed").description()});
  }
  buffer.resize(static_cast<std::size_t>(count));
  return buffer;
}

std::expected<void, protocol::ByteStreamError> TamselLinkStream::write(std::span<const std::uint8_t> bytes) {
  char* error = nullptr;
  const std::int32_t status = tamsel_link_link_write_all(handle_, bytes.data(), bytes.size(), &error);
  if (status != 0) return std::unexpected(protocol::ByteStreamError{linkError(status, error, "write failed").description()});
  return {};
}

void TamselLinkStream::finish() { (void)tamsel_link_link_finish(handle_); }

void TamselLinkStream::close() { tamsel_link_link_close(handle_); }

bool TamselLinkStream::waitClosed(std::chrono::nanoseconds timeout) {
  return tamsel_link_link_wait_closed(handle_, linkMilliseconds(timeout));
}

std::string TamselLinkStream::path() const { return takeLinkString(tamsel_link_link_path(handle_)).value_or("none"); }

std::optional<std::chrono::microseconds> TamselLinkStream::rtt() const { return rttOf(tamsel_link_link_rtt_us(handle_)); }

// Log sink.

namespace TamselLinkLog {
namespace {

std::mutex& sinkLock() {
  static std::mutex lock;
  return lock;
}

Sink& currentSink() {
  static Sink sink;
  return sink;
}

void trampoline(void*, std::int32_t level, const char* target, const char* message) {
  Sink sink;
  {
    std::lock_guard guard(sinkLock());
    sink = currentSink();
  }
  if (!sink) return;
  sink(level, target != nullptr ? target : "", message != nullptr ? message : "");
}

}  // namespace

void install(std::int32_t maxLevel, Sink sink) {
  {
    std::lock_guard guard(sinkLock());
    currentSink() = std::move(sink);
  }
  tamsel_link_set_log_callback(&trampoline, nullptr, maxLevel);
}

}  // namespace TamselLinkLog

}  // namespace tamsel::link
