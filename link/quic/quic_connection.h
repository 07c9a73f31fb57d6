#pragma once
// One QUIC connection of a node (ngtcp2 with GnuTLS): its handshake with the peer-key check, its
// bidirectional streams with their buffers and flow control, its timers and its close.
//
// Every connection of an endpoint shares the endpoint's one lock (`EndpointCore::lock`) and its one
// wake-up: datagrams and timers run under it on the runtime's workers, blocking calls take it on the
// caller's thread and park on `changed`. Members ending in "Locked" expect the lock to be held;
// the others take it. The endpoint's handlers (`onEstablished`, `onPeerStream`) run under it, after
// ngtcp2 has returned, so they may call the Locked members.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "link/quic/link_error.h"
#include "link/quic/quic_tls.h"
#include "link/quic/relay_addresses.h"
#include "link/quic/relay_client.h"
#include "link/transport/endpoint_id.h"
#include "platform/net/udp_socket.h"

namespace tamsel::link::quic {

// Connection ids an endpoint issues are 16 bytes, so that short headers can be routed.
inline constexpr std::size_t connectionIdLength = 16;

class QuicConnection;
// One QUIC connection to a peer after its handshake; copies share the one connection.
using Conn = std::shared_ptr<QuicConnection>;

// What an endpoint and its connections share.
struct EndpointCore {
  explicit EndpointCore(boost::asio::io_context& io) : io(io) {}

  // Sends from `local` on the socket of its family, or through the relay to a peer's relay address;
  // false when there is neither or the send failed.
  bool send(std::span<const std::uint8_t> bytes, const platform::net::SocketAddress& local,
            const platform::net::SocketAddress& remote, std::uint8_t ecn);

  boost::asio::io_context& io;
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<TlsCredentials> tls;
  std::chrono::milliseconds idleTimeout{10000};  // a silent peer's connection ends after it
  std::unique_ptr<platform::net::UdpSocket> v4, v6;
  std::shared_ptr<RelayClient> relay;  // the home relay, when relays are in use
  RelayAddresses relayAddresses;       // peers on the relay path (its own lock)
  std::unordered_map<std::string, Conn> byConnectionId;
  std::unordered_map<std::uint64_t, EndpointID> pings;  // probes sent to offered addresses, by nonce
  // Set on an accepting endpoint: each accepted connection once its handshake completed.
  std::function<void(const Conn&)> onIncoming;
  bool closed = false;
};

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
 public:
  // A dialled connection to `peer`, its first flight sent; it is established once the handshake
  // shows `peer`'s key.
  static std::expected<Conn, LinkError> dialLocked(std::shared_ptr<EndpointCore> core,
                                                                              const EndpointID& peer,
                                                                              const platform::net::SocketAddress& local,
                                                                              const platform::net::SocketAddress& remote);
  // An accepted connection for a client's first Initial packet (`header` from ngtcp2_accept), for
  // the caller to hand that packet; none when the connection cannot be made.
  static Conn acceptLocked(std::shared_ptr<EndpointCore> core, const ngtcp2_pkt_hd& header,
                                                      const platform::net::Datagram& first);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  void onDatagramLocked(const platform::net::Datagram& datagram);

  // Waits until the handshake completed (success) or the connection ended (its reason); timed out
  // after `deadline` (none: no limit), when the connection is dropped without a word.
  std::expected<void, LinkError> waitEstablished(std::optional<std::chrono::steady_clock::time_point> deadline);

  // The peer's endpoint id, known once established.
  const EndpointID& peer() const { return *peer_; }
  // Smoothed round-trip time once measured.
  std::optional<std::chrono::nanoseconds> rtt();
  std::optional<std::chrono::nanoseconds> rttLocked();
  // "direct Ip(127.0.0.1:39673) rtt=0.3ms paths=1" (or "relay Relay(ws://…) …"), or "none" before a
  // round trip was measured.
  std::string pathText();
  std::string pathTextLocked();

  // The peer's id once the handshake showed it.
  const std::optional<EndpointID>& peerLocked() const { return peer_; }
  bool dialled() const { return !server_; }
  bool establishedLocked() const { return state_ == State::established; }
  bool onRelayPathLocked() const;
  // A dialled connection on the relay starts QUIC's validation of the direct path `local` →
  // `remote` and moves there once it succeeds (staying on the relay if it fails); false when it is
  // not on the relay, not established or already trying.
  bool migrateLocked(const platform::net::SocketAddress& local, const platform::net::SocketAddress& remote);
  // A dialled connection that moved from the relay to a direct path goes back to the relay once
  // that path stops answering (successive probe timeouts with nothing acknowledged); the peer
  // follows when the relay brings it packets.
  void fallBackToRelayIfLostLocked();

  // A new bidirectional stream of this side, waiting while the peer allows no further one.
  std::expected<std::int64_t, LinkError> openStream(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The next bytes of a stream (0 at its end), every byte handed over, or the sending side finished.
  // A set `cancel` fails them with "link closed" where they would wait (and at random where they
  // need not).
  std::expected<std::size_t, LinkError> read(std::int64_t stream, std::span<std::uint8_t> into,
                                             const std::atomic<bool>& cancel);
  std::expected<void, LinkError> write(std::int64_t stream, std::span<const std::uint8_t> bytes,
                                       const std::atomic<bool>& cancel);
  std::expected<void, LinkError> finish(std::int64_t stream);
  // Stops receiving with `code` (the peer's writes then fail).
  void stopReading(std::int64_t stream, std::uint64_t code);
  // Forgets a stream nothing reads or writes any more.
  void releaseStream(std::int64_t stream);
  // Wakes every waiter of the endpoint (a link's cancel flag was set).
  void wake();

  // Closes with an application error code and reason; a closed connection stays closed.
  void close(std::uint64_t code, std::string_view reason);
  void closeLocked(std::uint64_t code, std::string_view reason);
  // Forgets the connection at once: its ids route nothing any more.
  void dropLocked();
  // The check of a peer's certificate that the endpoint's TLS credentials run.
  static TlsCredentials::PeerCheck peerCheck() { return verifyPeer; }

  // Why the connection ended, once it did.
  std::optional<LinkError> closeReason();
  // Waits for the end at most until `deadline` (none: no limit); none when it is still open.
  std::optional<LinkError> waitClosed(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Accepting side: called once when the handshake completed, and for each stream the peer opens.
  std::function<void(QuicConnection&)> onEstablished;
  std::function<void(QuicConnection&, std::int64_t stream)> onPeerStream;
  // Called once, under the lock, with the reason when the connection ends.
  std::function<void(const LinkError&)> onEnded;

 private:
  struct Stream {
    std::vector<std::uint8_t> received;
    std::size_t readAt = 0;
    bool finReceived = false;
    std::optional<std::uint64_t> resetByPeer;
    bool readStopped = false;
    std::uint64_t unsentCredit = 0;  // bytes read since the reader last sent the window's growth
    std::deque<std::vector<std::uint8_t>> unacked;  // written bytes the peer has not acknowledged
    std::uint64_t unackedFrom = 0;                  // stream offset of unacked's first byte
    std::uint64_t sent = 0, written = 0;            // stream offsets handed to ngtcp2 and written
    bool finishing = false, finSent = false;
    std::optional<std::uint64_t> stoppedByPeer;
    bool closed = false, released = false;
  };
  enum class State { handshaking, established, closing, draining, gone };

  QuicConnection(std::shared_ptr<EndpointCore> core, bool server);
  bool startLocked(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const ngtcp2_path& path, std::uint32_t version,
                   const ngtcp2_pkt_hd* clientHeader);
  void addConnectionIdLocked(const ngtcp2_cid& id);
  void flushLocked();
  void armTimerLocked();
  void onTimer();
  void sendLocked(std::span<const std::uint8_t> bytes, const ngtcp2_path& path, std::uint8_t ecn);
  void sendCloseLocked(const ngtcp2_connection_close_error& close);
  // A fatal ngtcp2 error: closes with the matching transport error.
  void failLocked(int error);
  void endLocked(LinkError reason, State state);
  LinkError peerCloseReason();
  void runEventsLocked();

  static int verifyPeer(gnutls_session_t session);
  static ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref);
  static const ngtcp2_callbacks& callbacks(bool server);
  friend struct QuicCallbacks;
  static int pathValidated(ngtcp2_conn*, std::uint32_t flags, const ngtcp2_path* path, ngtcp2_path_validation_result result,
                           void* user);

  std::shared_ptr<EndpointCore> core_;
  const bool server_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  std::optional<EndpointID> expectedPeer_, peer_;
  std::string verifyError_;
  State state_ = State::handshaking;
  std::optional<LinkError> closeReason_;
  bool resetReceived_ = false;
  std::vector<std::uint8_t> closePacket_;
  std::map<std::int64_t, Stream> streams_;
  std::vector<std::string> connectionIds_;
  std::vector<std::function<void()>> events_;  // handlers to run once ngtcp2 returned
  boost::asio::steady_timer timer_;
  std::uint64_t armedFor_ = 0;
  bool startedOnRelay_ = false;  // so that a direct path counts the relay as a second, held path
  bool migrating_ = false;
};

}  // namespace tamsel::link::quic
