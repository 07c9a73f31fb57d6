#include "link/relay/relay_sessions.h"

#include <vector>

#include "platform/base/check.h"
#include "platform/os/ed25519.h"
#include "platform/os/p256.h"

namespace tamsel::link::relay {

namespace net = platform::net;
using quic::RelayFrame;
using quic::RelayFrameKind;

namespace {

// What a node's connection is closed with when it breaks the protocol (policy violation).
constexpr std::uint16_t refusedCode = 1008;

}  // namespace

RelaySessions::RelaySessions(RelayLimits limits, std::size_t queueLimit, std::function<void(const std::string&)> log,
                             std::shared_ptr<platform::PreTrustGuard> refusals)
    : limits_(limits), queueLimit_(queueLimit), log_(std::move(log)), refusals_(std::move(refusals)), lines_(refusals_->clock()),
      refused_(refusals_->clock()) {}

void RelaySessions::opened(const std::shared_ptr<net::WebSocketConnection>& connection) {
  Session session;
  session.connection = connection;
  platform::secureRandom(session.nonce);
  const Nonce nonce = session.nonce;
  {
    std::lock_guard guard(lock_);
    sessions_[connection->id()] = std::move(session);
  }
  connection->send(quic::encodeRelayFrame({RelayFrameKind::challenge, {}, {nonce.begin(), nonce.end()}}), net::WebSocketConnection::Opcode::binary);
}

void RelaySessions::received(net::WebSocketConnection& connection, std::span<const std::uint8_t> message) {
  auto frame = quic::decodeRelayFrame(message);
  if (!frame) return refuse(connection, frame.error());
  std::unique_lock guard(lock_);
  const auto found = sessions_.find(connection.id());
  if (found == sessions_.end()) return;
  const Session& session = found->second;
  if (session.stage == Stage::unproved) {
    const Nonce nonce = session.nonce;
    guard.unlock();
    return prove(connection, *frame, nonce);
  }
  if (frame->kind == RelayFrameKind::hello) {
    const std::string why =
        std::string("a second hello, on a connection ") + (session.stage == Stage::proved ? "that proved its id" : "replaced");
    guard.unlock();
    return refuse(connection, why);
  }
  if (session.stage == Stage::replaced) return;  // closing: its node is served on the later connection
  if (frame->kind != RelayFrameKind::datagram && frame->kind != RelayFrameKind::batch && frame->kind != RelayFrameKind::offer) return;
  forward(std::move(*frame), session, std::move(guard));
}

void RelaySessions::forward(RelayFrame frame, const Session& from, std::unique_lock<std::mutex> guard) {
  const auto to = EndpointID::fromBytes(frame.peer);
  const auto receiver = byId_.find(*to);
  if (receiver == byId_.end()) return;  // not connected: dropped
  const auto target = sessions_.find(receiver->second);
  if (target == sessions_.end()) return;
  auto peer = target->second.connection.lock();
  auto backlog = target->second.backlog;
  std::vector<std::uint8_t> sender = from.id->bytes();
  guard.unlock();
  if (!peer || backlog->load() >= queueLimit_) return;
  ++*backlog;
  frame.peer = std::move(sender);
  peer->send(quic::encodeRelayFrame(frame), net::WebSocketConnection::Opcode::binary,
             [backlog](std::expected<void, net::NetError>) { --*backlog; });
}

// A node's hello: its id, and its signature of this connection's nonce under that id's key.
void RelaySessions::prove(net::WebSocketConnection& connection, const RelayFrame& frame, const Nonce& nonce) {
  if (frame.kind != RelayFrameKind::hello) return refuse(connection, "a frame before the node proved its id");
  const auto id = EndpointID::fromBytes(frame.peer);
  if (!platform::Ed25519PublicKey(frame.peer).isValidSignature(frame.body, quic::relayHelloMessage(nonce))) {
    return refuse(connection, "a signature that does not prove the id it names");
  }
  std::shared_ptr<net::WebSocketConnection> replaced;
  const std::string source = connection.remoteAddress().sourceGroup();
  {
    std::unique_lock guard(lock_);
    const auto found = sessions_.find(connection.id());
    if (found == sessions_.end()) return;
    Session& session = found->second;
    // Another hello on this connection got here first, while the signature was checked.
    if (session.stage != Stage::unproved) {
      guard.unlock();
      return refuse(connection, "a second hello, on a connection that proved its id");
    }
    if (counts_.nodes >= limits_.nodes) {
      guard.unlock();
      return refuse(connection, std::to_string(limits_.nodes) + " nodes served, the most it serves");
    }
    if (const auto held = counts_.bySource.find(source); held != counts_.bySource.end() && held->second >= limits_.nodesPerSource) {
      guard.unlock();
      return refuse(connection, std::to_string(limits_.nodesPerSource) + " nodes from one source, the most it serves from one");
    }
    ++counts_.nodes;
    ++counts_.bySource[source];
    session.stage = Stage::proved;
    session.id = *id;
    session.source = source;
    if (const auto earlier = byId_.find(*id); earlier != byId_.end() && earlier->second != connection.id()) {
      if (const auto old = sessions_.find(earlier->second); old != sessions_.end()) {
        old->second.stage = Stage::replaced;  // counted until it closes
        replaced = old->second.connection.lock();
      }
    }
    byId_[*id] = connection.id();
    TAMSEL_DCHECK(consistentLocked(), "the relay's counts differ from its connections");
  }
  if (replaced) replaced->close();
  const std::string observed = connection.remoteAddress().text();
  connection.trusted();
  // Proofs are cheap (a node's key is one it made itself): a line a minute, with a count.
  if (auto line = lines_.sample("online", "node " + id->shortText() + " online from " + observed)) {
    if (log_) log_(*line);
  }
  connection.send(quic::encodeRelayFrame({RelayFrameKind::welcome, {}, {observed.begin(), observed.end()}}),
                  net::WebSocketConnection::Opcode::binary);
}

// A line at most once a minute, counting the refusals since the last one by reason and source.
void RelaySessions::refuse(net::WebSocketConnection& connection, const std::string& why) {
  if (auto line = refused_.count(why, connection.remoteAddress().sourceGroup()); line && log_)
    log_("refused " + std::to_string(line->count) + (line->count == 1 ? " connection" : " connections") +
         " after its upgrade: " + line->text);
  connection.close(refusedCode);
}

void RelaySessions::closed(net::WebSocketConnection& connection) {
  std::lock_guard guard(lock_);
  const auto found = sessions_.find(connection.id());
  if (found == sessions_.end()) return;
  const Session& session = found->second;
  if (session.stage == Stage::proved) {
    if (const auto entry = byId_.find(*session.id); entry != byId_.end() && entry->second == connection.id()) byId_.erase(entry);
  }
  if (session.stage != Stage::unproved) {
    --counts_.nodes;
    if (const auto held = counts_.bySource.find(session.source); held != counts_.bySource.end() && --held->second == 0) {
      counts_.bySource.erase(held);
    }
  }
  sessions_.erase(found);
  TAMSEL_DCHECK(consistentLocked(), "the relay's counts differ from its connections");
}

RelaySessions::Counts RelaySessions::counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

bool RelaySessions::consistent() const {
  std::lock_guard guard(lock_);
  return consistentLocked();
}

RelaySessions::Counts RelaySessions::recountedLocked() const {
  Counts counted;
  for (const auto& [connection, session] : sessions_) {
    if (session.stage == Stage::unproved) continue;
    ++counted.nodes;
    ++counted.bySource[session.source];
  }
  return counted;
}

bool RelaySessions::consistentLocked() const {
  if (recountedLocked() != counts_) return false;
  std::size_t proved = 0;
  for (const auto& [connection, session] : sessions_) {
    if (session.stage != Stage::proved) continue;
    ++proved;
    if (const auto entry = byId_.find(*session.id); entry == byId_.end() || entry->second != connection) return false;
  }
  return proved == byId_.size();
}

}  // namespace tamsel::link::relay
