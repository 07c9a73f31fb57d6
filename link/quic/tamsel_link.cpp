#include "link/quic/tamsel_link.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

#include <openssl/crypto.h>

#include "link/quic/log_forwarding.h"
#include "link/quic/node.h"
#include "link/quic/node_identity.h"
#include "link/quic/node_ticket.h"
#include "link/quic/relay_url.h"
#include "link/transport/percent_text.h"

namespace tamsel::link::quic {
namespace {

// A library-owned copy without NUL characters; an empty string when even that cannot be made.
char* toCString(std::string text) {
  std::erase(text, '\0');
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) copy = static_cast<char*>(std::calloc(1, 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void setError(char** errorOut, std::string text) {
  if (errorOut != nullptr) *errorOut = toCString(std::move(text));
}

std::expected<NodeTicket, std::string> parseTicketText(const char* text) {
  if (text == nullptr) return std::unexpected("null ticket");
  return parseTicket(replaceInvalidUTF8(text));
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(std::uint32_t milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// The error's text handed out; its status returned.
std::int32_t report(const LinkError& error, char** errorOut) {
  setError(errorOut, error.text);
  return error.status();
}

template <typename T>
T* fail(const LinkError& error, std::int32_t* statusOut, char** errorOut) {
  const std::int32_t status = report(error, errorOut);
  if (statusOut != nullptr) *statusOut = status;
  return nullptr;
}

// The application's share of a connection it dialled: when its last handle and link are freed,
// the connection is closed.
struct DialledConnection {
  explicit DialledConnection(Conn connection) : connection(std::move(connection)) {}
  ~DialledConnection() { connection->close(0, "closed"); }
  Conn connection;
};

std::string joinedAddresses(const std::vector<platform::net::SocketAddress>& addresses) {
  std::string text;
  for (const auto& address : addresses) text += (text.empty() ? "" : ",") + address.text();
  return text;
}

}  // namespace
}  // namespace tamsel::link::quic

using namespace tamsel::link::quic;

// Connections and links share a first member, so that either kind names its peer.
struct LinkHandle {
  enum class Kind { connection, link } kind;
};

struct tamsel_link_node {
  std::unique_ptr<Node> node;
};

struct tamsel_link_conn : LinkHandle {
  std::shared_ptr<DialledConnection> share;
  const Conn& connection() const { return share->connection; }
};

struct tamsel_link_link : LinkHandle {
  std::shared_ptr<DialledConnection> share;  // none for accepted links
  std::unique_ptr<Link> link;
};

namespace {

tamsel_link_link* newLink(std::unique_ptr<Link> link, std::shared_ptr<DialledConnection> share) {
  return new tamsel_link_link{{LinkHandle::Kind::link}, std::move(share), std::move(link)};
}

const Conn* connectionOf(const void* handle) {
  if (handle == nullptr) return nullptr;
  const auto* base = static_cast<const LinkHandle*>(handle);
  if (base->kind == LinkHandle::Kind::connection) return &static_cast<const tamsel_link_conn*>(handle)->connection();
  return &static_cast<const tamsel_link_link*>(handle)->link->connection();
}

char* pathOf(const Conn* connection) {
  return connection == nullptr ? nullptr : toCString((*connection)->pathText());
}

std::int64_t rttOf(const Conn* connection) {
  if (connection == nullptr) return -1;
  const auto rtt = (*connection)->rtt();
  return rtt ? std::chrono::duration_cast<std::chrono::microseconds>(*rtt).count() : -1;
}

std::expected<Conn, LinkError> connectByTicket(tamsel_link_node* node, const char* ticket,
                                                                          Clock::time_point deadline) {
  if (node == nullptr) return std::unexpected(LinkError{LinkError::Kind::other, "null node"});
  const auto parsed = parseTicketText(ticket);
  if (!parsed) return std::unexpected(LinkError{LinkError::Kind::other, parsed.error()});
  return node->node->connect(*parsed, deadline);
}

}  // namespace

extern "C" tamsel_link_node* tamsel_link_node_bind(const uint8_t* secret, uint32_t options, uint16_t port,
                                                   const char* relay_url, char** error_out) {
  if (secret == nullptr) return fail<tamsel_link_node>({LinkError::Kind::other, "null secret key"}, nullptr, error_out);
  BindConfig config{.port = port,
                    .accept = (options & TAMSEL_LINK_BIND_ACCEPT) != 0,
                    .noRelay = (options & TAMSEL_LINK_BIND_NO_RELAY) != 0,
                    .relayOnly = (options & TAMSEL_LINK_BIND_RELAY_ONLY) != 0};
  if (relay_url != nullptr) {
    const std::string text = tamsel::link::replaceInvalidUTF8(relay_url);
    auto relay = parseRelayURL(text);
    if (!relay) {
      return fail<tamsel_link_node>({LinkError::Kind::other, "bad relay url " + text + ": " + relay.error()}, nullptr, error_out);
    }
    config.relay = std::move(*relay);
  }
  std::array<std::uint8_t, 32> key{};
  std::copy_n(secret, key.size(), key.begin());
  const auto start = Clock::now();
  auto node = Node::bind(tamsel::platform::Clock::monotonic(), key, config);
  OPENSSL_cleanse(key.data(), key.size());
  if (!node) return fail<tamsel_link_node>({LinkError::Kind::other, node.error()}, nullptr, error_out);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  emitLog(LogLevel::info, logTarget, "tamsel-link node bound",
          {{"id", (*node)->id().hex()},
           {"accept", config.accept},
           {"no_relay", config.noRelay},
           {"relay_only", config.relayOnly},
           {"pinned_relay", config.relay.value_or("none")},
           {"port", joinedAddresses((*node)->boundAddresses())},
           {"bind_ms", took.count()}});
  return new tamsel_link_node{std::move(*node)};
}

extern "C" void tamsel_link_node_id(const tamsel_link_node* node, uint8_t* id_out) {
  if (node == nullptr || id_out == nullptr) return;
  std::ranges::copy(node->node->id().bytes(), id_out);
}

extern "C" char* tamsel_link_node_home_relay(const tamsel_link_node* node) {
  if (node == nullptr) return nullptr;
  const auto relay = node->node->homeRelay();
  return relay ? toCString(*relay) : nullptr;
}

extern "C" char* tamsel_link_node_ticket(tamsel_link_node* node, uint32_t wait_ms) {
  if (node == nullptr) return nullptr;
  node->node->ticket(std::chrono::milliseconds(wait_ms));
  return toCString(renderTicket(node->node->address()));
}

extern "C" void tamsel_link_node_set_allowlist(tamsel_link_node* node, const uint8_t* ids, size_t count) {
  if (node == nullptr) return;
  node->node->policy().replaceAllowlist(ids == nullptr ? std::span<const std::uint8_t>() : std::span(ids, count * 32));
}

extern "C" void tamsel_link_node_set_pairing_open(tamsel_link_node* node, bool open) {
  if (node != nullptr) node->node->policy().setPairingOpen(open);
}

extern "C" tamsel_link_link* tamsel_link_node_accept(tamsel_link_node* node) {
  if (node == nullptr) return nullptr;
  auto link = node->node->accept();
  return link ? newLink(std::move(link), nullptr) : nullptr;
}

extern "C" tamsel_link_conn* tamsel_link_node_connect(tamsel_link_node* node, const char* ticket, uint32_t timeout_ms,
                                                      int32_t* status_out, char** error_out) {
  auto connection = connectByTicket(node, ticket, deadlineAfter(timeout_ms));
  if (!connection) return fail<tamsel_link_conn>(connection.error(), status_out, error_out);
  if (status_out != nullptr) *status_out = 0;
  return new tamsel_link_conn{{LinkHandle::Kind::connection}, std::make_shared<DialledConnection>(std::move(*connection))};
}

extern "C" tamsel_link_link* tamsel_link_node_dial(tamsel_link_node* node, const char* ticket, uint32_t timeout_ms,
                                                   int32_t* status_out, char** error_out) {
  const auto deadline = deadlineAfter(timeout_ms);
  auto connection = connectByTicket(node, ticket, deadline);
  if (!connection) return fail<tamsel_link_link>(connection.error(), status_out, error_out);
  // Whatever time is left, at least one try.
  const auto stream = (*connection)->openStream(std::max(deadline, Clock::now()));
  if (!stream) {
    (*connection)->close(0, "closed");
    return fail<tamsel_link_link>(stream.error(), status_out, error_out);
  }
  auto link = std::make_unique<Link>(*connection, *stream, true);
  link->setOwnsConnection();
  if (status_out != nullptr) *status_out = 0;
  return newLink(std::move(link), std::make_shared<DialledConnection>(std::move(*connection)));
}

extern "C" void tamsel_link_node_close(tamsel_link_node* node) {
  if (node == nullptr) return;
  node->node->close();
  emitLog(LogLevel::info, logTarget, "tamsel-link node closed");
}

extern "C" void tamsel_link_node_free(tamsel_link_node* node) { delete node; }

extern "C" tamsel_link_link* tamsel_link_conn_open(tamsel_link_conn* conn, uint32_t timeout_ms, int32_t* status_out,
                                                   char** error_out) {
  if (conn == nullptr) return fail<tamsel_link_link>({LinkError::Kind::other, "null connection"}, status_out, error_out);
  const auto stream = conn->connection()->openStream(deadlineAfter(timeout_ms));
  if (!stream) return fail<tamsel_link_link>(stream.error(), status_out, error_out);
  if (status_out != nullptr) *status_out = 0;
  return newLink(std::make_unique<Link>(conn->connection(), *stream, true), conn->share);
}

extern "C" void tamsel_link_conn_remote_id(const void* conn_or_link, uint8_t* id_out) {
  const auto* connection = connectionOf(conn_or_link);
  if (connection == nullptr || id_out == nullptr) return;
  std::ranges::copy((*connection)->peer().bytes(), id_out);
}

extern "C" char* tamsel_link_conn_path(const tamsel_link_conn* conn) { return pathOf(connectionOf(conn)); }

extern "C" int64_t tamsel_link_conn_rtt_us(const tamsel_link_conn* conn) { return rttOf(connectionOf(conn)); }

extern "C" int32_t tamsel_link_conn_wait_closed(tamsel_link_conn* conn, uint32_t timeout_ms, char** error_out) {
  if (conn == nullptr) return -1;
  const auto reason = timeout_ms == 0 ? conn->connection()->closeReason()
                                      : conn->connection()->waitClosed(deadlineAfter(timeout_ms));
  if (!reason) return 0;
  setError(error_out, reason->text);
  return reason->status();
}

extern "C" void tamsel_link_conn_close(tamsel_link_conn* conn) {
  if (conn != nullptr) conn->connection()->close(0, "closed");
}

extern "C" void tamsel_link_conn_free(tamsel_link_conn* conn) { delete conn; }

extern "C" void tamsel_link_link_remote_id(const void* conn_or_link, uint8_t* id_out) {
  tamsel_link_conn_remote_id(conn_or_link, id_out);
}

extern "C" bool tamsel_link_link_allowlisted(const tamsel_link_link* link) {
  return link != nullptr && link->link->allowlisted();
}

extern "C" int64_t tamsel_link_link_read(tamsel_link_link* link, uint8_t* buffer, size_t capacity, char** error_out) {
  if (link == nullptr) return report({LinkError::Kind::other, "null link"}, error_out);
  if (buffer == nullptr || capacity == 0) return report({LinkError::Kind::other, "empty read buffer"}, error_out);
  const auto read = link->link->read({buffer, capacity});
  if (!read) return report(read.error(), error_out);
  return static_cast<int64_t>(*read);
}

extern "C" int32_t tamsel_link_link_write_all(tamsel_link_link* link, const uint8_t* data, size_t length, char** error_out) {
  if (link == nullptr) return report({LinkError::Kind::other, "null link"}, error_out);
  const auto written = link->link->writeAll(data == nullptr ? std::span<const std::uint8_t>() : std::span(data, length));
  if (!written) return report(written.error(), error_out);
  return 0;
}

extern "C" int32_t tamsel_link_link_finish(tamsel_link_link* link) {
  return link != nullptr && link->link->finish() ? 0 : -1;
}

extern "C" char* tamsel_link_link_path(const tamsel_link_link* link) { return pathOf(connectionOf(link)); }

extern "C" int64_t tamsel_link_link_rtt_us(const tamsel_link_link* link) { return rttOf(connectionOf(link)); }

extern "C" bool tamsel_link_link_wait_closed(tamsel_link_link* link, uint32_t timeout_ms) {
  if (link == nullptr) return false;
  const auto& connection = link->link->connection();
  return (timeout_ms == 0 ? connection->closeReason() : connection->waitClosed(deadlineAfter(timeout_ms))).has_value();
}

extern "C" void tamsel_link_link_close(tamsel_link_link* link) {
  if (link != nullptr) link->link->close();
}

extern "C" void tamsel_link_link_free(tamsel_link_link* link) { delete link; }

extern "C" void tamsel_link_set_log_callback(tamsel_link_log_callback callback, void* context, int32_t max_level) {
  setLogCallback(callback, context, max_level);
}

extern "C" bool tamsel_link_secret_endpoint_id(const uint8_t* secret, uint8_t* id_out) {
  if (secret == nullptr) return false;
  std::array<std::uint8_t, 32> copy{};
  std::copy_n(secret, copy.size(), copy.begin());
  const auto id = endpointIdOfSecret(copy);
  OPENSSL_cleanse(copy.data(), copy.size());
  if (id_out != nullptr) std::ranges::copy(id.bytes(), id_out);
  return true;
}

extern "C" bool tamsel_link_ticket_endpoint_id(const char* ticket, uint8_t* id_out, char** error_out) {
  const auto parsed = parseTicketText(ticket);
  if (!parsed) {
    setError(error_out, parsed.error());
    return false;
  }
  if (id_out != nullptr) std::ranges::copy(parsed->id.bytes(), id_out);
  return true;
}

extern "C" void tamsel_link_string_free(char* text) {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
}
