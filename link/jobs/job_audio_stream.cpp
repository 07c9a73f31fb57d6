#include "link/jobs/job_audio_stream.h"

#include <algorithm>

#include "link/jobs/file_job_manager.h"
#include "link/server/protocol_server.h"

namespace tamsel::link {

using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

std::shared_ptr<JobAudioStream> JobAudioStream::register_(protocol::StreamID id, protocol::JobID job,
                                                         std::uint64_t firstSample,
                                                         const std::shared_ptr<ServerConnection>& connection,
                                                         const std::shared_ptr<FileJobManager>& manager) {
  std::shared_ptr<JobAudioStream> stream;
  const bool registered = connection->registerStream(id, [&] {
    stream = std::make_shared<JobAudioStream>(id, job, firstSample, connection, manager,
                                              connection->server().config().limits.initialAudioCreditBytes);
    return stream;
  });
  return registered ? stream : nullptr;
}

JobAudioStream::JobAudioStream(protocol::StreamID id, protocol::JobID job, std::uint64_t firstSample,
                               const std::shared_ptr<ServerConnection>& connection,
                               const std::shared_ptr<FileJobManager>& manager, std::uint64_t initialCredit)
    : id_(id),
      job_(job),
      firstSample_(firstSample),
      connection_(connection),
      connectionKey_(connection.get()),
      manager_(manager),
      ledger_(id, initialCredit, firstSample),
      fedThrough_(firstSample) {}

void JobAudioStream::accept(protocol::AudioFrame frame) {
  bool closed;
  {
    std::lock_guard lock(lock_);
    closed = ended_ || detached_;
  }
  auto connection = connection_.lock();
  if (closed) {
    if (connection) connection->sendError(ProtocolErrorCode::badRequest, "audio after the job's end of audio", {{}, id_, job_});
    return;
  }
  if (auto refusal = ledger_.admit(frame)) {
    refusal->job = job_;
    if (connection) connection->outbox().send(ServerMessage{ServerMessage::Error{*refusal}});
    cancel(std::string(protocol::name(refusal->code)));
    return;
  }
  {
    std::lock_guard lock(lock_);
    pending_.insert(pending_.end(), frame.samples.begin(), frame.samples.end());
  }
  if (auto manager = manager_.lock()) manager->wake();
}

void JobAudioStream::cancel(const std::string& reason) {
  bool live;
  {
    std::lock_guard lock(lock_);
    live = !detached_ && !ended_;
    detached_ = true;
  }
  if (auto connection = connection_.lock()) {
    connection->unregister(id_, this);
    connection->log("LINK " + connection->tag() + " job " + job_.description() + " audio " + id_.description() +
                    " cancelled (" + reason + ")" + (live ? "" : ", already ended or detached"));
  }
  if (!live) return;
  // Handed to the manager's executor: the connection's thread never waits for the manager.
  if (auto manager = manager_.lock()) manager->audioDetached(job_, shared_from_this(), reason);
}

JobAudioStream::Taken JobAudioStream::take(std::uint64_t max) {
  std::lock_guard lock(lock_);
  const auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pending_.size(), max));
  Taken taken;
  taken.samples.assign(pending_.begin(), pending_.begin() + n);
  pending_.erase(pending_.begin(), pending_.begin() + n);
  fedThrough_ += static_cast<std::uint64_t>(n);
  taken.ended = ended_ && pending_.empty();
  taken.through = fedThrough_;
  return taken;
}

void JobAudioStream::consumed(std::uint64_t bytes, std::uint64_t through) {
  if (bytes == 0) return;
  auto credit = ledger_.consume(bytes, through);
  if (!credit) return;
  if (auto connection = connection_.lock()) connection->outbox().send(ServerMessage{ServerMessage::Credit{{*credit}}});
}

void JobAudioStream::leaveConnection(bool ended) {
  {
    std::lock_guard lock(lock_);
    (ended ? ended_ : detached_) = true;
  }
  if (auto connection = connection_.lock()) connection->unregister(id_, this);
}

void JobAudioStream::detachFromConnection() { leaveConnection(false); }
void JobAudioStream::finishFromConnection() { leaveConnection(true); }

bool JobAudioStream::belongsTo(const ServerConnection* connection) const { return connection == connectionKey_; }

bool JobAudioStream::hasPending() const {
  std::lock_guard lock(lock_);
  return !pending_.empty();
}

bool JobAudioStream::hasEnded() const {
  std::lock_guard lock(lock_);
  return ended_;
}

std::uint64_t JobAudioStream::received() const {
  std::lock_guard lock(lock_);
  return fedThrough_ + pending_.size();
}

}  // namespace tamsel::link
