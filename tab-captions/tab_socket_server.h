#pragma once
// TabSocketServer: the loopback WebSocket endpoint of the companion browser extension. It listens on
// 127.0.0.1 at its port, upgrades only for an allowed origin (else 403), runs the server side of the
// trust handshake on every connection, asks its owner whether the extension's key is authorised, and
// from then on carries sealed frames only: tab messages and audio to the connection's own caption
// host, host messages back. One server per start of the caption service. Another user's program is
// closed at accept. Until its handshake is done a connection is untrusted: at most `untrustedLimit`
// at once and `untrustedPerProcess` of one peer process (more are closed at accept, refusals logged
// once a minute), each closed `handshakeTimeout` after its accept on the server's clock, its
// messages at most 16 KiB; a close the server begins waits 2 s for the peer's answer. When every
// untrusted place is held, a newcomer from a process holding less than its share (the places over
// the processes holding them, its own counted) takes the place of the oldest untrusted connection
// of the process holding the most: no set of this user's programs can keep the extension out.
//
// Threads: the WebSocket layer runs on the server's own io thread and hands every event over to the
// serial queue "org.tamsel.player.tab-socket", where all server and connection state lives (accepts,
// handshake steps, time-outs, send completions, host creation, revalidation and shutdown); no lock.
// makeHost, the host's start, stop and receive, onConnections, onClose and `ready` are called on that
// queue. `authorize` runs wherever its owner likes and answers back onto the queue.
//
// Ownership: the connection map is the only strong owner of a connection; everything handed to the
// WebSocket layer, the clock and the authoriser holds it weakly, as does the send function given to
// makeHost, so a host never keeps its connection alive.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/async/serial_queue.h"
#include "platform/os/p256.h"
#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tab_log.h"
#include "tab-captions/trust/trust_signer.h"
#include "tab-captions/trust/trust_status.h"

namespace boost::asio {
class io_context;
}
namespace tamsel::platform {
class LineThrottle;
}
namespace tamsel::platform::net {
class WebSocketServer;
class WebSocketConnection;
}  // namespace tamsel::platform::net

namespace tamsel::tab_captions {

// The trust settings of the socket server: this machine's identity key, and the decision on an
// extension's key, which answers `done` once, later and on any thread if it likes.
struct TabTrust {
  std::shared_ptr<const TrustSigner> device;
  std::function<void(const platform::P256PublicKeyBytes& key, std::function<void(TrustStatus)> done)> authorize;
};

class TabSocketServer : public std::enable_shared_from_this<TabSocketServer> {
 public:
  static constexpr std::chrono::seconds handshakeTimeout{10};  // from the accept to the authenticated channel
  static constexpr std::size_t untrustedLimit = 16;           // connections before their handshake is done
  static constexpr std::size_t untrustedPerProcess = 8;       // of them from one peer process
  static constexpr std::int64_t backlogLimit = 4'194'304;  // bytes queued when a send begins
  static constexpr std::size_t maximumMessageBytes = 1'048'640;

  using MakeHost = std::function<std::shared_ptr<TabCaptionHost>(TabCaptionHost::Send)>;
  using Ready = std::function<void(std::optional<std::string> error)>;

  // Port 0 lets the system choose (tests); `clock` drives the handshake time-out and must outlive
  // the server.
  static std::shared_ptr<TabSocketServer> make(std::uint16_t port, std::set<std::string> allowedOrigins, TabTrust trust,
                                               MakeHost makeHost, platform::Clock& clock, TabLog::Sink log = {});
  ~TabSocketServer();
  TabSocketServer(const TabSocketServer&) = delete;
  TabSocketServer& operator=(const TabSocketServer&) = delete;

  // Told the number of connections that own a host whenever it changes, and 0 after stop().
  std::function<void(std::int64_t)> onConnections;
  // Told the host of an authenticated connection that has closed.
  std::function<void(std::shared_ptr<TabCaptionHost>)> onClose;

  // Binds and listens; `ready` is then called on the queue. Fails, with nothing listening, when the
  // address cannot be bound.
  std::expected<void, std::string> start(Ready ready);
  // The port listened on (the chosen one for port 0); 0 before start.
  std::uint16_t boundPort() const { return boundPort_; }
  // Queued: closes every connection past its auth step whose key `check` no longer accepts.
  void revalidate(std::function<bool(const platform::P256PublicKeyBytes&)> check);
  // Queued: stops listening and closes every connection.
  void stop();
  // Waits until everything queued on the server's queue so far has run (tests, orderly shutdown).
  void settle() const;

  const TabTrust& trust() const { return trust_; }
  std::uint16_t port() const { return port_; }

  class Connection;

 private:
  TabSocketServer(std::uint16_t port, std::set<std::string> allowedOrigins, TabTrust trust, MakeHost makeHost,
                  platform::Clock& clock, TabLog::Sink log);
  void accept(const std::shared_ptr<platform::net::WebSocketConnection>& socket);
  std::int64_t hosted() const;

  std::uint16_t port_;
  std::set<std::string> allowedOrigins_;
  TabTrust trust_;
  MakeHost makeHost_;
  platform::Clock& clock_;
  TabLog log_;
  std::shared_ptr<platform::LineThrottle> lines_;  // the lines peers cause before they are trusted
  platform::SerialQueue queue_{"org.tamsel.player.tab-socket"};
  std::uint16_t boundPort_ = 0;

  std::unique_ptr<boost::asio::io_context> io_;
  std::thread ioThread_;
  std::unique_ptr<platform::net::WebSocketServer> listener_;  // queue, once started
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // queue
};

}  // namespace tamsel::tab_captions
