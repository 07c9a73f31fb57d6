#include "link/quic/quic_connection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <openssl/rand.h>

#include "link/quic/log_forwarding.h"
#include "link/quic/node_certificate.h"

namespace tamsel::link::quic {

namespace net = platform::net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t streamWindow = 1 << 20;        // each stream's receive window
constexpr std::uint64_t connectionWindow = 8 << 20;
constexpr std::uint64_t unackedLimit = 2 << 20;        // a stream's written bytes not yet acknowledged
constexpr std::size_t chunkBytes = 64 << 10;
constexpr std::uint64_t peerStreamLimit = 128;         // bidirectional streams a peer may have open
// Successive probe timeouts with nothing acknowledged after which a direct path counts as lost (the
// keep-alive pings make a quiet path answer too).
constexpr std::size_t directPathLostAfterProbes = 3;
// Connection ids each side keeps issued to the other beyond the one in use. Every move to another
// path takes a fresh one on both sides (a peer without one stays on its old path), and the ids the
// move retires are replaced only once the new path carries frames.
constexpr std::uint64_t spareConnectionIds = 3;

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void randomBytes(std::uint8_t* into, std::size_t length) { RAND_bytes(into, static_cast<int>(length)); }

ngtcp2_cid randomConnectionId() {
  ngtcp2_cid id{};
  id.datalen = connectionIdLength;
  randomBytes(id.data, id.datalen);
  return id;
}

std::string key(const std::uint8_t* data, std::size_t length) { return {reinterpret_cast<const char*>(data), length}; }

ngtcp2_addr addrOf(const net::SocketAddress& address) {
  return {const_cast<ngtcp2_sockaddr*>(address.address()), address.length()};
}

LinkError closedStreamError() { return {LinkError::Kind::other, "closed stream"}; }

bool coinFlip() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1) != 0;
}

}  // namespace

bool EndpointCore::send(std::span<const std::uint8_t> bytes, const net::SocketAddress& local,
                        const net::SocketAddress& remote, std::uint8_t ecn) {
  if (RelayAddresses::isRelay(remote)) {
    const auto peer = relayAddresses.peerOf(remote);
    if (!relay || !peer) return false;
    relay->send(*peer, bytes);
    return true;
  }
  net::UdpSocket* socket = remote.isV6() ? v6.get() : v4.get();
  return socket != nullptr && socket->send(bytes, remote, &local, ecn).has_value();
}

// ngtcp2's callbacks, each with the connection as user data.
struct QuicCallbacks {
  static QuicConnection& self(void* data) { return *static_cast<QuicConnection*>(data); }

  static int recvStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                            std::size_t length, void* user, void*) {
    auto found = self(user).streams_.find(id);
    if (found == self(user).streams_.end()) return 0;  // released: nothing reads it any more
    auto& stream = found->second;
    if (stream.readAt > 0 && stream.readAt * 2 >= stream.received.size()) {
      stream.received.erase(stream.received.begin(), stream.received.begin() + static_cast<std::ptrdiff_t>(stream.readAt));
      stream.readAt = 0;
    }
    stream.received.insert(stream.received.end(), data, data + length);
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) stream.finReceived = true;
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int ackedStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* user, void*) {
    auto found = self(user).streams_.find(id);
    if (found == self(user).streams_.end()) return 0;
    auto& stream = found->second;
    const std::uint64_t ackedTo = offset + length;
    while (!stream.unacked.empty() && stream.unackedFrom + stream.unacked.front().size() <= ackedTo) {
      stream.unackedFrom += stream.unacked.front().size();
      stream.unacked.pop_front();
    }
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int streamOpen(ngtcp2_conn* conn, std::int64_t id, void* user) {
    QuicConnection& connection = self(user);
    if (!connection.server_ || !ngtcp2_is_bidi_stream(id)) {
      // Only the dialler opens streams, and only bidirectional ones.
      ngtcp2_conn_shutdown_stream(conn, id, 0);
      return 0;
    }
    connection.streams_[id];
    connection.events_.push_back([&connection, id] {
      if (connection.onPeerStream && connection.state_ == QuicConnection::State::established) {
        connection.onPeerStream(connection, id);
      }
    });
    return 0;
  }

  static int streamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
    QuicConnection& connection = self(user);
    auto found = connection.streams_.find(id);
    if (found != connection.streams_.end()) {
      found->second.closed = true;
      if (found->second.released) connection.streams_.erase(found);
    }
    if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    connection.core_->changed.notify_all();
    return 0;
  }

  static int streamReset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user, void*) {
    if (auto found = self(user).streams_.find(id); found != self(user).streams_.end()) found->second.resetByPeer = code;
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int streamStopSending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user, void*) {
    if (auto found = self(user).streams_.find(id); found != self(user).streams_.end()) found->second.stoppedByPeer = code;
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int wakeStreams(ngtcp2_conn*, std::uint64_t, void* user) {
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int wakeStream(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user, void*) {
    self(user).core_->changed.notify_all();
    return 0;
  }

  static int handshakeCompleted(ngtcp2_conn*, void* user) {
    QuicConnection& connection = self(user);
    gnutls_datum_t protocol{};
    const bool offered = gnutls_alpn_get_selected_protocol(connection.tls_, &protocol) == 0 &&
                         key(protocol.data, protocol.size) == linkProtocol;
    // Nothing is let in whose key was not checked.
    if (!offered || !connection.peer_) {
      connection.verifyError_ = offered ? "the peer's key was not checked" : "the peer does not speak tamsel/dictation/1";
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // Probed at a third of the idle timeout both sides agreed on, so that a quiet link stays up.
    const auto* remote = ngtcp2_conn_get_remote_transport_params(connection.conn_);
    std::uint64_t idle = ngtcp2_conn_get_local_transport_params(connection.conn_)->max_idle_timeout;
    if (remote != nullptr && remote->max_idle_timeout != 0) idle = std::min<std::uint64_t>(idle, remote->max_idle_timeout);
    ngtcp2_conn_set_keep_alive_timeout(connection.conn_, idle / 3);
    connection.state_ = QuicConnection::State::established;
    connection.core_->changed.notify_all();
    connection.events_.push_back([&connection] {
      if (connection.onEstablished) connection.onEstablished(connection);
    });
    return 0;
  }

  static void rand(std::uint8_t* into, std::size_t length, const ngtcp2_rand_ctx*) { randomBytes(into, length); }

  static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* token, std::size_t length, void* user) {
    *id = randomConnectionId();
    id->datalen = length;
    randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    self(user).addConnectionIdLocked(*id);
    return 0;
  }

  static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* id, void* user) {
    QuicConnection& connection = self(user);
    const std::string text = key(id->data, id->datalen);
    std::erase(connection.connectionIds_, text);
    connection.core_->byConnectionId.erase(text);
    return 0;
  }

  static int statelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user) {
    self(user).resetReceived_ = true;
    return 0;
  }
};

const ngtcp2_callbacks& QuicConnection::callbacks(bool server) {
  static const std::array<ngtcp2_callbacks, 2> table = [] {
    ngtcp2_callbacks common{};
    common.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    common.encrypt = ngtcp2_crypto_encrypt_cb;
    common.decrypt = ngtcp2_crypto_decrypt_cb;
    common.hp_mask = ngtcp2_crypto_hp_mask_cb;
    common.update_key = ngtcp2_crypto_update_key_cb;
    common.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    common.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    common.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    common.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    common.recv_stream_data = QuicCallbacks::recvStreamData;
    common.acked_stream_data_offset = QuicCallbacks::ackedStreamData;
    common.stream_open = QuicCallbacks::streamOpen;
    common.stream_close = QuicCallbacks::streamClose;
    common.stream_reset = QuicCallbacks::streamReset;
    common.stream_stop_sending = QuicCallbacks::streamStopSending;
    common.extend_max_local_streams_bidi = QuicCallbacks::wakeStreams;
    common.extend_max_stream_data = QuicCallbacks::wakeStream;
    common.handshake_completed = QuicCallbacks::handshakeCompleted;
    common.rand = QuicCallbacks::rand;
    common.get_new_connection_id = QuicCallbacks::newConnectionId;
    common.remove_connection_id = QuicCallbacks::removeConnectionId;
    common.recv_stateless_reset = QuicCallbacks::statelessReset;
    common.path_validation = QuicConnection::pathValidated;
    ngtcp2_callbacks client = common, accepting = common;
    client.client_initial = ngtcp2_crypto_client_initial_cb;
    client.recv_retry = ngtcp2_crypto_recv_retry_cb;
    accepting.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    return std::array{client, accepting};
  }();
  return table[server ? 1 : 0];
}

QuicConnection::QuicConnection(std::shared_ptr<EndpointCore> core, bool server)
    : core_(std::move(core)), server_(server), timer_(core_->io) {
  ref_.get_conn = connOf;
  ref_.user_data = this;
}

QuicConnection::~QuicConnection() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

ngtcp2_conn* QuicConnection::connOf(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConnection*>(ref->user_data)->conn_; }

int QuicConnection::verifyPeer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto& self = *static_cast<QuicConnection*>(ref->user_data);
  const auto id = certificateEndpointId(peerCertificate(session));
  if (!id) {
    self.verifyError_ = "the peer showed no Ed25519 certificate";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  if (self.expectedPeer_ && *id != *self.expectedPeer_) {
    self.verifyError_ = "the peer's key " + id->shortText() + " is not the ticket's endpoint id";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  self.peer_ = id;
  return 0;
}

bool QuicConnection::startLocked(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const ngtcp2_path& path,
                                 std::uint32_t version, const ngtcp2_pkt_hd* clientHeader) {
  auto session = core_->tls->newSession(server_, &ref_);
  if (!session) return false;
  tls_ = *session;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.max_window = 4 * connectionWindow;
  settings.max_stream_window = 4 * streamWindow;
  const auto idleTimeout = std::chrono::duration_cast<std::chrono::nanoseconds>(core_->idleTimeout).count();
  settings.handshake_timeout = idleTimeout;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = streamWindow;
  params.initial_max_stream_data_bidi_remote = streamWindow;
  params.initial_max_data = connectionWindow;
  params.initial_max_streams_bidi = server_ ? peerStreamLimit : 0;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = idleTimeout;
  params.active_connection_id_limit = spareConnectionIds + 1;
  int result = 0;
  if (server_) {
    settings.token = clientHeader->token;
    params.original_dcid = clientHeader->dcid;
    params.stateless_reset_token_present = 1;
    randomBytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
    result = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, version, &callbacks(true), &settings, &params, nullptr, this);
  } else {
    result = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version, &callbacks(false), &settings, &params, nullptr, this);
  }
  if (result != 0) return false;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  addConnectionIdLocked(scid);
  const auto remote = net::SocketAddress::fromSystem(path.remote.addr, path.remote.addrlen);
  startedOnRelay_ = remote && RelayAddresses::isRelay(*remote);
  return true;
}

bool QuicConnection::onRelayPathLocked() const {
  const ngtcp2_path* path = ngtcp2_conn_get_path(conn_);
  const auto remote = net::SocketAddress::fromSystem(path->remote.addr, path->remote.addrlen);
  return remote && RelayAddresses::isRelay(*remote);
}

bool QuicConnection::migrateLocked(const net::SocketAddress& local, const net::SocketAddress& remote) {
  if (server_ || migrating_ || state_ != State::established || !onRelayPathLocked()) return false;
  const ngtcp2_path path{addrOf(local), addrOf(remote), nullptr};
  if (ngtcp2_conn_initiate_migration(conn_, &path, timestamp()) != 0) return false;
  migrating_ = true;
  emitLog(LogLevel::debug, logTarget, "validating a direct path", {{"remote", peer_->shortText()}, {"address", remote.text()}});
  flushLocked();
  return true;
}

void QuicConnection::fallBackToRelayIfLostLocked() {
  if (server_ || !startedOnRelay_ || !core_->relay || state_ != State::established || !peer_ || onRelayPathLocked()) return;
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  if (stat.pto_count < directPathLostAfterProbes) return;
  const ngtcp2_path* current = ngtcp2_conn_get_path(conn_);
  const auto lost = net::SocketAddress::fromSystem(current->remote.addr, current->remote.addrlen);
  const auto local = RelayAddresses::local();
  const auto remote = core_->relayAddresses.addressOf(*peer_);
  const ngtcp2_path path{addrOf(local), addrOf(remote), nullptr};
  const int result = ngtcp2_conn_initiate_immediate_migration(conn_, &path, timestamp());
  if (result != 0) {
    emitLog(LogLevel::debug, logTarget, "direct path lost; cannot go back to the relay",
            {{"remote", peer_->shortText()}, {"error", ngtcp2_strerror(result)}});
    return;
  }
  emitLog(LogLevel::info, logTarget, "direct path lost; back on the relay",
          {{"remote", peer_->shortText()}, {"address", lost ? lost->text() : std::string("?")}});
  core_->changed.notify_all();
}

int QuicConnection::pathValidated(ngtcp2_conn*, std::uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result result,
                                  void* user) {
  auto& connection = *static_cast<QuicConnection*>(user);
  const auto remote = net::SocketAddress::fromSystem(path->remote.addr, path->remote.addrlen);
  if (!remote || RelayAddresses::isRelay(*remote) || !connection.peer_) return 0;
  connection.migrating_ = false;
  if (result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) {
    emitLog(LogLevel::info, logTarget, "direct path replaces the relay", {{"remote", connection.peer_->shortText()}, {"address", remote->text()}});
  } else {
    emitLog(LogLevel::info, logTarget, "direct path failed; staying on the relay",
            {{"remote", connection.peer_->shortText()}, {"address", remote->text()}});
  }
  connection.core_->changed.notify_all();
  return 0;
}

void QuicConnection::addConnectionIdLocked(const ngtcp2_cid& id) {
  std::string text = key(id.data, id.datalen);
  core_->byConnectionId[text] = shared_from_this();
  connectionIds_.push_back(std::move(text));
}

std::expected<Conn, LinkError> QuicConnection::dialLocked(std::shared_ptr<EndpointCore> core,
                                                                                     const EndpointID& peer,
                                                                                     const net::SocketAddress& local,
                                                                                     const net::SocketAddress& remote) {
  Conn connection(new QuicConnection(std::move(core), false));
  connection->expectedPeer_ = peer;
  const ngtcp2_path path{addrOf(local), addrOf(remote), nullptr};
  if (!connection->startLocked(randomConnectionId(), randomConnectionId(), path, NGTCP2_PROTO_VER_V1, nullptr)) {
    connection->dropLocked();
    return std::unexpected(LinkError{LinkError::Kind::other, "cannot start a connection to " + remote.text()});
  }
  connection->flushLocked();
  return connection;
}

Conn QuicConnection::acceptLocked(std::shared_ptr<EndpointCore> core, const ngtcp2_pkt_hd& header,
                                                             const net::Datagram& first) {
  Conn connection(new QuicConnection(std::move(core), true));
  const ngtcp2_path path{addrOf(first.local), addrOf(first.remote), nullptr};
  if (!connection->startLocked(header.scid, randomConnectionId(), path, header.version, &header)) {
    connection->dropLocked();
    return nullptr;
  }
  // The client goes on addressing its Initial packets to the id it chose.
  connection->addConnectionIdLocked(header.dcid);
  return connection;
}

void QuicConnection::onDatagramLocked(const net::Datagram& datagram) {
  const auto keep = shared_from_this();  // ngtcp2's callbacks may drop the endpoint's references
  if (state_ == State::closing) {
    if (!closePacket_.empty()) core_->send(closePacket_, datagram.local, datagram.remote, 0);
    return;
  }
  if (state_ != State::handshaking && state_ != State::established) return;
  const ngtcp2_path path{addrOf(datagram.local), addrOf(datagram.remote), nullptr};
  const ngtcp2_pkt_info info{datagram.ecn};
  const int result = ngtcp2_conn_read_pkt(conn_, &path, &info, datagram.bytes.data(), datagram.bytes.size(), timestamp());
  if (result != 0) {
    if (result == NGTCP2_ERR_DRAINING) {
      endLocked(resetReceived_ ? LinkError{LinkError::Kind::other, "reset by peer"} : peerCloseReason(), State::draining);
    } else if (result == NGTCP2_ERR_RECV_VERSION_NEGOTIATION) {
      endLocked({LinkError::Kind::other, "peer doesn't implement any supported version"}, State::draining);
    } else if (result == NGTCP2_ERR_DROP_CONN) {
      endLocked({LinkError::Kind::other, "closed"}, State::draining);
    } else {
      failLocked(result);
    }
    return;
  }
  runEventsLocked();
  flushLocked();
}

void QuicConnection::runEventsLocked() {
  while (!events_.empty()) {
    auto events = std::move(events_);
    events_.clear();
    for (auto& event : events) event();
  }
}

LinkError QuicConnection::peerCloseReason() {
  ngtcp2_connection_close_error error{};
  ngtcp2_conn_get_connection_close_error(conn_, &error);
  const std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    if (error.error_code == notPairedCode) return notPairedError();
    const std::string code = std::to_string(error.error_code);
    return {LinkError::Kind::other, "closed by peer: " + (reason.empty() ? code : reason + " (code " + code + ")")};
  }
  char code[32];
  std::snprintf(code, sizeof code, "0x%llx", static_cast<unsigned long long>(error.error_code));
  return {LinkError::Kind::other, "aborted by peer: error " + std::string(code) + (reason.empty() ? "" : ": " + reason)};
}

void QuicConnection::sendCloseLocked(const ngtcp2_connection_close_error& close) {
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet{};
  ngtcp2_path_storage path;
  ngtcp2_path_storage_zero(&path);
  ngtcp2_pkt_info info{};
  const auto written = ngtcp2_conn_write_connection_close(conn_, &path.path, &info, packet.data(), packet.size(), &close, timestamp());
  if (written > 0) {
    // Kept to answer the peer's late packets with.
    closePacket_.assign(packet.data(), packet.data() + written);
    sendLocked(closePacket_, path.path, info.ecn);
  }
}

void QuicConnection::failLocked(int error) {
  ngtcp2_connection_close_error close{};
  std::string text;
  if (error == NGTCP2_ERR_CRYPTO || error == NGTCP2_ERR_CALLBACK_FAILURE) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    text = "handshake failed: " + (verifyError_.empty() ? std::string(ngtcp2_strerror(error)) : verifyError_);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&close, error, nullptr, 0);
    text = ngtcp2_strerror(error);
  }
  sendCloseLocked(close);
  endLocked({LinkError::Kind::other, text}, State::closing);
}

void QuicConnection::closeLocked(std::uint64_t code, std::string_view reason) {
  if (state_ != State::handshaking && state_ != State::established) return;
  ngtcp2_connection_close_error close{};
  ngtcp2_connection_close_error_set_application_error(&close, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  sendCloseLocked(close);
  endLocked({LinkError::Kind::other, "closed"}, State::closing);
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
  std::lock_guard lock(core_->lock);
  closeLocked(code, reason);
}

void QuicConnection::endLocked(LinkError reason, State state) {
  if (!closeReason_) {
    closeReason_ = std::move(reason);
    if (onEnded) onEnded(*closeReason_);
  }
  state_ = state;
  core_->changed.notify_all();
  // Answer the peer's late packets for three probe timeouts, then forget the connection.
  armedFor_ = 0;
  timer_.expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->core_->lock);
      self->dropLocked();
    }
  });
}

void QuicConnection::dropLocked() {
  const auto keep = shared_from_this();
  if (!closeReason_) closeReason_ = LinkError{LinkError::Kind::other, "closed"};
  state_ = State::gone;
  timer_.cancel();
  for (const auto& id : connectionIds_) {
    if (auto found = core_->byConnectionId.find(id); found != core_->byConnectionId.end() && found->second.get() == this) {
      core_->byConnectionId.erase(found);
    }
  }
  connectionIds_.clear();
  core_->changed.notify_all();
}

void QuicConnection::sendLocked(std::span<const std::uint8_t> bytes, const ngtcp2_path& path, std::uint8_t ecn) {
  const auto local = net::SocketAddress::fromSystem(path.local.addr, path.local.addrlen);
  const auto remote = net::SocketAddress::fromSystem(path.remote.addr, path.remote.addrlen);
  if (local && remote) core_->send(bytes, *local, *remote, ecn);
}

void QuicConnection::flushLocked() {
  if (state_ != State::handshaking && state_ != State::established) return;
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet{};
  const std::size_t packetLimit = std::min<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), packet.size());
  const std::size_t burst = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / packetLimit);
  ngtcp2_path_storage path;
  ngtcp2_path_storage_zero(&path);
  const ngtcp2_tstamp now = timestamp();
  std::vector<std::int64_t> blocked;
  for (std::size_t packets = 0; packets < burst;) {
    std::int64_t streamId = -1;
    Stream* stream = nullptr;
    for (auto& [id, candidate] : streams_) {
      const bool unsent = candidate.sent < candidate.written || (candidate.finishing && !candidate.finSent);
      if (unsent && std::ranges::find(blocked, id) == blocked.end()) {
        streamId = id;
        stream = &candidate;
        break;
      }
    }
    std::array<ngtcp2_vec, 8> data{};
    std::size_t pieces = 0;
    bool everything = true;
    if (stream != nullptr) {
      std::uint64_t at = stream->unackedFrom;
      for (auto& chunk : stream->unacked) {
        const std::uint64_t end = at + chunk.size();
        if (end > stream->sent) {
          if (pieces == data.size()) {
            everything = false;
            break;
          }
          const std::uint64_t skip = stream->sent > at ? stream->sent - at : 0;
          data[pieces++] = {chunk.data() + skip, static_cast<std::size_t>(chunk.size() - skip)};
        }
        at = end;
      }
    }
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    if (stream != nullptr) {
      flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (stream->finishing && everything) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    ngtcp2_pkt_info info{};
    const auto written = ngtcp2_conn_writev_stream(conn_, &path.path, &info, packet.data(), packetLimit, &accepted, flags,
                                                   streamId, data.data(), pieces, now);
    if (stream != nullptr && accepted >= 0) {
      stream->sent += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && stream->sent == stream->written) stream->finSent = true;
    }
    if (written < 0) {
      if (written == NGTCP2_ERR_WRITE_MORE) continue;
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
          written == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked.push_back(streamId);
        continue;
      }
      failLocked(static_cast<int>(written));
      return;
    }
    if (written == 0) break;
    sendLocked({packet.data(), static_cast<std::size_t>(written)}, path.path, info.ecn);
    ++packets;
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
  armTimerLocked();
}

void QuicConnection::armTimerLocked() {
  // Re-arming costs a system call: a timer already due no later stays, and fires early at worst
  // (an expiry that is not due yet changes nothing).
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX || (armedFor_ != 0 && armedFor_ <= expiry)) return;
  armedFor_ = expiry;
  timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->onTimer();
  });
}

void QuicConnection::onTimer() {
  std::lock_guard lock(core_->lock);
  if (state_ != State::handshaking && state_ != State::established) return;
  armedFor_ = 0;
  const int result = ngtcp2_conn_handle_expiry(conn_, timestamp());
  if (result == NGTCP2_ERR_IDLE_CLOSE || result == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    endLocked({LinkError::Kind::other, "timed out"}, State::draining);
    return;
  }
  if (result != 0) {
    failLocked(result);
    return;
  }
  fallBackToRelayIfLostLocked();
  flushLocked();
}

std::expected<void, LinkError> QuicConnection::waitEstablished(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(core_->lock);
  const auto settled = [&] { return state_ != State::handshaking; };
  if (deadline) {
    if (!core_->changed.wait_until(lock, *deadline, settled)) {
      dropLocked();
      return std::unexpected(LinkError{LinkError::Kind::timedOut, "connect timed out"});
    }
  } else {
    core_->changed.wait(lock, settled);
  }
  if (state_ != State::established) return std::unexpected(*closeReason_);
  return {};
}

std::optional<std::chrono::nanoseconds> QuicConnection::rtt() {
  std::lock_guard lock(core_->lock);
  return rttLocked();
}

std::optional<std::chrono::nanoseconds> QuicConnection::rttLocked() {
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  if (stat.first_rtt_sample_ts == UINT64_MAX) return std::nullopt;
  return std::chrono::nanoseconds(stat.smoothed_rtt);
}

std::string QuicConnection::pathText() {
  std::lock_guard lock(core_->lock);
  return pathTextLocked();
}

std::string QuicConnection::pathTextLocked() {
  const auto roundTrip = rttLocked();
  if (!roundTrip) return "none";
  const ngtcp2_path* path = ngtcp2_conn_get_path(conn_);
  const auto remote = net::SocketAddress::fromSystem(path->remote.addr, path->remote.addrlen);
  char milliseconds[32];
  std::snprintf(milliseconds, sizeof milliseconds, "%.1f", static_cast<double>(roundTrip->count()) / 1e6);
  const std::string kind = remote && RelayAddresses::isRelay(*remote)
                               ? "relay Relay(" + (core_->relay ? core_->relay->url() : std::string("?")) + ")"
                               : "direct Ip(" + (remote ? remote->text() : std::string("?")) + ")";
  const int paths = startedOnRelay_ && remote && !RelayAddresses::isRelay(*remote) ? 2 : 1;
  return kind + " rtt=" + milliseconds + "ms paths=" + std::to_string(paths);
}

std::expected<std::int64_t, LinkError> QuicConnection::openStream(std::optional<Clock::time_point> deadline) {
  const auto start = Clock::now();
  std::unique_lock lock(core_->lock);
  for (;;) {
    if (closeReason_) return std::unexpected(*closeReason_);
    std::int64_t id = -1;
    const int result = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (result == 0) {
      streams_[id];
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
      emitLog(LogLevel::debug, logTarget, "stream opened", {{"remote", peer_->shortText()}, {"open_us", took.count()}});
      return id;
    }
    if (result != NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(LinkError{LinkError::Kind::other, ngtcp2_strerror(result)});
    const bool late = deadline ? core_->changed.wait_until(lock, *deadline) == std::cv_status::timeout
                               : (core_->changed.wait(lock), false);
    if (late || (deadline && Clock::now() >= *deadline)) {
      return std::unexpected(LinkError{LinkError::Kind::timedOut, "open stream timed out"});
    }
  }
}

std::expected<std::size_t, LinkError> QuicConnection::read(std::int64_t id, std::span<std::uint8_t> into,
                                                          const std::atomic<bool>& cancel) {
  std::unique_lock lock(core_->lock);
  for (;;) {
    auto found = streams_.find(id);
    if (found == streams_.end()) return std::unexpected(closedStreamError());
    auto& stream = found->second;
    const std::size_t available = stream.received.size() - stream.readAt;
    const bool ready = available > 0 || stream.finReceived || stream.resetByPeer || stream.readStopped || closeReason_;
    if (cancel && (!ready || coinFlip())) return std::unexpected(linkClosedError());
    if (available > 0) {
      const std::size_t count = std::min(available, into.size());
      std::copy_n(stream.received.begin() + static_cast<std::ptrdiff_t>(stream.readAt), count, into.begin());
      stream.readAt += count;
      if (stream.readAt == stream.received.size()) {
        stream.received.clear();
        stream.readAt = 0;
      }
      if (state_ == State::established) {
        ngtcp2_conn_extend_max_stream_offset(conn_, id, count);
        ngtcp2_conn_extend_max_offset(conn_, count);
        // The new credit rides on the next packet out; sent from here only once it is worth a
        // packet of its own (a sender that waits for it has sent the whole window, so this point
        // comes while that is read).
        stream.unsentCredit += count;
        if (stream.unsentCredit >= streamWindow / 8) {
          stream.unsentCredit = 0;
          flushLocked();
        }
      }
      return count;
    }
    if (stream.finReceived) return 0;
    if (stream.resetByPeer) {
      return std::unexpected(LinkError{LinkError::Kind::other, "stream reset by peer: error " + std::to_string(*stream.resetByPeer)});
    }
    if (stream.readStopped) return std::unexpected(closedStreamError());
    if (closeReason_) return std::unexpected(*closeReason_);
    core_->changed.wait(lock);
  }
}

std::expected<void, LinkError> QuicConnection::write(std::int64_t id, std::span<const std::uint8_t> bytes,
                                                    const std::atomic<bool>& cancel) {
  std::unique_lock lock(core_->lock);
  std::size_t done = 0;
  for (;;) {
    auto found = streams_.find(id);
    if (found == streams_.end()) return std::unexpected(closedStreamError());
    auto& stream = found->second;
    if (closeReason_) return std::unexpected(*closeReason_);
    if (stream.stoppedByPeer) {
      return std::unexpected(LinkError{LinkError::Kind::other, "sending stopped by peer: error " + std::to_string(*stream.stoppedByPeer)});
    }
    if (stream.finishing || stream.closed) return std::unexpected(closedStreamError());
    if (done == bytes.size()) return {};
    const std::uint64_t room = unackedLimit - std::min(unackedLimit, stream.written - stream.unackedFrom);
    if (cancel && (room == 0 || coinFlip())) return std::unexpected(linkClosedError());
    if (room == 0) {
      core_->changed.wait(lock);
      continue;
    }
    const std::size_t count = std::min<std::size_t>({room, bytes.size() - done, chunkBytes});
    stream.unacked.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                                bytes.begin() + static_cast<std::ptrdiff_t>(done + count));
    stream.written += count;
    done += count;
    flushLocked();
  }
}

std::expected<void, LinkError> QuicConnection::finish(std::int64_t id) {
  std::lock_guard lock(core_->lock);
  auto found = streams_.find(id);
  if (closeReason_) return std::unexpected(*closeReason_);
  if (found == streams_.end()) return std::unexpected(closedStreamError());
  auto& stream = found->second;
  if (stream.finishing || stream.closed || stream.stoppedByPeer) return std::unexpected(closedStreamError());
  stream.finishing = true;
  flushLocked();
  return {};
}

void QuicConnection::stopReading(std::int64_t id, std::uint64_t code) {
  std::lock_guard lock(core_->lock);
  auto found = streams_.find(id);
  if (found == streams_.end() || found->second.readStopped) return;
  auto& stream = found->second;
  stream.readStopped = true;
  if (state_ == State::established && !stream.closed) {
    ngtcp2_conn_shutdown_stream_read(conn_, id, code);
    flushLocked();
  }
  core_->changed.notify_all();
}

void QuicConnection::releaseStream(std::int64_t id) {
  std::lock_guard lock(core_->lock);
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  if (found->second.closed || state_ != State::established) {
    streams_.erase(found);
  } else {
    found->second.released = true;
  }
}

void QuicConnection::wake() {
  std::lock_guard lock(core_->lock);
  core_->changed.notify_all();
}

std::optional<LinkError> QuicConnection::closeReason() {
  std::lock_guard lock(core_->lock);
  return closeReason_;
}

std::optional<LinkError> QuicConnection::waitClosed(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(core_->lock);
  const auto ended = [&] { return closeReason_.has_value(); };
  if (deadline) {
    core_->changed.wait_until(lock, *deadline, ended);
  } else {
    core_->changed.wait(lock, ended);
  }
  return closeReason_;
}

}  // namespace tamsel::link::quic
