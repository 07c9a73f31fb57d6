#pragma once
// The server side of the framed service protocol, one ServerConnection per served byte stream
// (its transport has checked the peer: the program check of a local socket, the node's key of a
// remote link). Until its welcome a connection is bounded: its first frame (the hello) may be no
// larger than `helloFrameBytes`, and one not welcomed `helloTimeout` after it was served (on the
// config's clock) is closed. A reader thread cuts the stream into frames, one handling task takes them strictly in arrival
// order (hello, version, admission, welcome or refusal; then dispatch), and the clean-up cancels the
// connection's streams when it ends. The server keeps no list of its connections: a connection
// lives while its handling task and its runs hold it.
//
// Lock order: a connection's `lock_` is never held across a call into a served stream, the engine
// or the outbox; `budgetLock_` (the inbound bound) is taken alone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include "link/server/job_messages.h"
#include "link/server/link_engine.h"
#include "link/server/outbox.h"
#include "link/server/admission/peer_identity.h"
#include "link/server/served_stream.h"
#include "platform/async/async.h"
#include "platform/async/async_stream.h"
#include "platform/os/clock.h"
#include "protocol/envelope/client_message.h"
#include "protocol/wire/byte_stream.h"
#include "protocol/wire/frame.h"
#include "protocol/wire/handshake.h"

namespace tamsel::platform {
class LineThrottle;
}

namespace tamsel::link {

struct ProtocolServerConfig {
  std::shared_ptr<MacLinkEngine> engine;
  std::function<std::string()> serverName;  // asked anew for every welcome
  std::string serverBuild;
  protocol::Limits limits = protocol::Limits::standard();
  std::function<AdmissionDecision(const PeerIdentity&, const protocol::Hello&)> admission;
  std::function<void(const MacLinkEvent&)> events;  // from any thread
  std::shared_ptr<JobMessages> jobs;                  // none: file jobs are not served
  std::function<void(const std::string&)> log;      // one line per call, from any thread
  platform::Clock* clock = nullptr;                 // times the engine's feeds
};

class ProtocolServer : public std::enable_shared_from_this<ProtocolServer> {
 public:
  static constexpr std::int64_t helloFrameBytes = 65'536;
  static constexpr std::chrono::seconds helloTimeout{5};

  explicit ProtocolServer(ProtocolServerConfig config);
  // Serves `stream` on a connection of its own; returns at once.
  void serve(std::shared_ptr<protocol::ByteStream> stream, PeerIdentity peer);
  const ProtocolServerConfig& config() const { return config_; }
  // The once-a-minute count of local programs' connection lines.
  const std::shared_ptr<platform::LineThrottle>& localLines() const { return localLines_; }
  static const std::set<protocol::Capability>& transcriptionCapabilities();
  // How many bytes of read frames a connection holds before its reader waits for the handling
  // task: twice the largest frame, so a peer that runs ahead is slowed by the socket, not dropped.
  std::uint64_t inboundBoundBytes() const { return 2 * static_cast<std::uint64_t>(config_.limits.maximumFrameBytes); }

 private:
  ProtocolServerConfig config_;
  std::shared_ptr<platform::LineThrottle> localLines_;
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(std::shared_ptr<ProtocolServer> server, std::shared_ptr<protocol::ByteStream> stream,
                   PeerIdentity peer);
  // Starts the reader thread and the handling task; returns at once.
  void run();

  const PeerIdentity& peer() const { return peer_; }
  const std::string& tag() const { return tag_; }
  Outbox& outbox() { return outbox_; }
  ProtocolServer& server() { return *server_; }
  void log(const std::string& line) const;
  // One of the connection's own lines, of `kind` ("welcome", "closed"...).
  void connectionLine(std::string_view kind, const std::string& line) const;
  // The client's device name, then its build when it gave one.
  std::string clientDescription();
  void emit(const MacLinkEvent& event) const;

  // Registers a stream made by `make` (called under the lock only on success); sends the error of a
  // taken id or a full registry itself.
  bool registerStream(protocol::StreamID id, const std::function<std::shared_ptr<ServedStream>()>& make);
  std::shared_ptr<ServedStream> served(protocol::StreamID id);
  void unregister(protocol::StreamID id, const ServedStream* stream);
  void unknown(protocol::StreamID id);
  void sendError(protocol::ProtocolErrorCode code, std::string message, protocol::Subject subject = {});
  protocol::ProtocolVersion agreedVersion();
  platform::async::Async<void> dispatch(protocol::ClientMessage message);
  static protocol::ProtocolError protocolError(protocol::ProtocolError error, protocol::RequestID request);

 private:
  struct Inbound {
    std::variant<protocol::Frame, std::string> value;  // a frame, or the reader's error text
    std::uint64_t bytes = 0;                           // what it counts against the inbound bound
  };
  using InboundStream = platform::async::AsyncStream<Inbound>;

  void readLoop(InboundStream::Continuation inbound);
  void released(std::uint64_t bytes);
  static platform::async::Async<void> handling(std::shared_ptr<ServerConnection> self, InboundStream inbound);
  platform::async::Async<std::string> handle(InboundStream& inbound);
  platform::async::Async<std::optional<std::string>> handleFrame(protocol::Frame frame);
  std::optional<std::string> admit(const protocol::Hello& hello);
  platform::async::Async<void> startLive(protocol::LiveStart start);
  platform::async::Async<void> startCaptions(protocol::CaptionStart start);
  void cleanUp(const std::string& reason);

  const std::shared_ptr<ProtocolServer> server_;
  const std::shared_ptr<protocol::ByteStream> stream_;
  const PeerIdentity peer_;
  const std::string tag_;
  Outbox outbox_;

  std::mutex lock_;  // guards the fields below
  std::map<protocol::StreamID, std::shared_ptr<ServedStream>> streams_;
  std::optional<protocol::AccessLevel> level_;  // absent before the welcome
  std::string deviceName_ = "?";
  std::optional<std::string> clientBuild_;
  bool opened_ = false;
  bool modsOffered_ = false;
  protocol::ProtocolVersion agreedVersion_ = protocol::ProtocolVersion::oldest();

  std::mutex budgetLock_;
  std::condition_variable budgetChanged_;
  std::uint64_t inFlight_ = 0;  // bytes read and not yet handled
  bool handlingEnded_ = false;
  std::atomic<bool> timedOut_ = false;  // closed at the hello's deadline
};

}  // namespace tamsel::link
