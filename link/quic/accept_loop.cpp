#include "link/quic/accept_loop.h"

#include <chrono>

#include "link/quic/log_forwarding.h"
#include "link/quic/runtime.h"

namespace tamsel::link::quic {

namespace {

// Links are let go on the runtime: their close takes the endpoint lock the handlers run under.
void dropLater(std::unique_ptr<Link> link) {
  LinkRuntime::shared().spawn([link = std::shared_ptr<Link>(std::move(link))] {});
}

void refuse(QuicConnection& connection, std::string_view message) {
  emitLog(LogLevel::info, logTarget, message, {{"remote", remoteField(connection.peer())}});
  connection.closeLocked(notPairedCode, "not paired");
}

}  // namespace

QuicEndpoint::IncomingHandler acceptLoop(std::shared_ptr<AdmissionPolicy> policy, std::weak_ptr<AcceptQueue> queue) {
  return [policy = std::move(policy), queue = std::move(queue)](const Conn& connection) {
    connection->onEnded = nullptr;
    if (!policy->check(connection->peer()).allowed) {
      refuse(*connection, "rejecting unpaired peer");
      return;
    }
    const std::string remote = remoteField(connection->peer());
    emitLog(LogLevel::info, logTarget, "connection accepted", {{"remote", remote}, {"path", connection->pathTextLocked()}});
    const auto admitted = std::chrono::steady_clock::now();
    auto streams = std::make_shared<std::uint64_t>(0);
    connection->onEnded = [remote, admitted, streams](const LinkError& reason) {
      const auto held = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - admitted);
      emitLog(LogLevel::info, logTarget, "connection ended",
              {{"remote", remote}, {"streams", *streams}, {"held_s", held.count()}, {"reason", reason.text}});
    };
    connection->onPeerStream = [policy, queue, remote, streams](QuicConnection& serving, std::int64_t stream) {
      const Admission admission = policy->check(serving.peer());
      if (!admission.allowed) {
        refuse(serving, "peer no longer paired; closing its connection");
        return;
      }
      ++*streams;
      auto link = std::make_unique<Link>(serving.shared_from_this(), stream, admission.allowlisted);
      emitLog(LogLevel::info, logTarget, "stream accepted",
              {{"remote", remote}, {"allowlisted", admission.allowlisted}, {"stream", *streams}, {"path", serving.pathTextLocked()}});
      const auto open = queue.lock();
      if (!open || !open->push(link)) {
        emitLog(LogLevel::debug, logTarget, "node dropped while accepting");
        dropLater(std::move(link));
      }
    };
  };
}

}  // namespace tamsel::link::quic
