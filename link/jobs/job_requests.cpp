// The job messages of one connection: every job belongs to the owner that the connection's peer
// identity names, and a client sees and controls only its owner's jobs, from any of its
// connections. Each job message subscribes its connection to every later change of those jobs.
#include <algorithm>
#include <limits>

#include "link/jobs/file_job_manager.h"
#include "link/jobs/job_audio_stream.h"
#include "link/jobs/path_audio.h"
#include "link/server/protocol_server.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::ClientMessage;
using protocol::JobState;
using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

namespace {

std::string describe(const protocol::JobSource& source) {
  if (const auto* path = source.value.as<protocol::JobSource::Path>()) return "path " + path->path;
  const auto& stream = *source.value.as<protocol::JobSource::Stream>();
  return "stream " + stream.stream.description() + " total=" +
         (stream.totalSamples ? std::to_string(*stream.totalSamples) : "?");
}

}  // namespace

Async<void> FileJobManager::handle(ClientMessage message, std::shared_ptr<ServerConnection> connection) {
  co_await enter();
  const auto& value = message.value;
  const bool jobMessage = value.is<ClientMessage::JobStart>() || value.is<ClientMessage::JobEndOfAudio>() ||
                          value.is<ClientMessage::JobAttachAudio>() || value.is<ClientMessage::JobPause>() ||
                          value.is<ClientMessage::JobResume>() || value.is<ClientMessage::JobCancel>() ||
                          value.is<ClientMessage::JobGet>() || value.is<ClientMessage::JobList>();
  if (!jobMessage) co_return;
  const FileJobOwner owner = jobOwner(connection->peer());
  subscribers_[connection.get()] = {owner, connection};

  if (const auto* start = value.as<ClientMessage::JobStart>()) {
    this->start(start->request, start->job, owner, connection);
  } else if (const auto* list = value.as<ClientMessage::JobList>()) {
    std::vector<const FileJobRecord*> mine;
    for (const auto& [id, entry] : jobs_) {
      if (entry->record.owner == owner) mine.push_back(&entry->record);
    }
    std::ranges::stable_sort(mine, [](auto* a, auto* b) { return a->createdAt > b->createdAt; });
    std::vector<protocol::JobSnapshot> snapshots;
    for (const auto* record : mine) snapshots.push_back(snapshot(*record));
    connection->outbox().send(ServerMessage{ServerMessage::Jobs{{list->id, std::move(snapshots)}}});
  } else if (const auto* get = value.as<ClientMessage::JobGet>()) {
    auto entry = find(get->job, owner, *connection, get->request);
    if (!entry) co_return;
    auto windows = store_.windows(entry->record.id, get->afterWindow, entry->record.windowsCommitted);
    if (!windows) {
      connection->sendError(ProtocolErrorCode::failed,
                            "Reading job " + get->job.description() + "'s windows failed: " + windows.error().description(),
                            {get->request, {}, get->job});
      co_return;
    }
    connection->outbox().send(
        ServerMessage{ServerMessage::JobDetail{get->request, snapshot(entry->record), std::move(*windows)}});
  } else if (const auto* attach = value.as<ClientMessage::JobAttachAudio>()) {
    if (auto entry = find(attach->job, owner, *connection, {})) this->attach(*entry, attach->stream, connection);
  } else {
    const protocol::JobID job = *message.subject().job;
    auto entry = find(job, owner, *connection, {});
    if (!entry) co_return;
    if (value.is<ClientMessage::JobPause>()) {
      pause(*entry, *connection);
    } else if (value.is<ClientMessage::JobResume>()) {
      resume(*entry, *connection);
    } else if (value.is<ClientMessage::JobCancel>()) {
      cancel(*entry, *connection);
    } else if (!entry->record.state.value.is<JobState::Finished>()) {  // jobEndOfAudio
      if (entry->audio && entry->audio->belongsTo(connection.get())) {
        entry->audio->finishFromConnection();
        log_("JOBS " + job.description() + " end of audio at sample " + std::to_string(entry->audio->received()));
        wake();
      } else {
        connection->sendError(ProtocolErrorCode::badRequest,
                              "job " + job.description() + " has no audio stream on this connection", {{}, {}, job});
      }
    }
  }
}

std::shared_ptr<FileJobManager::Entry> FileJobManager::find(const protocol::JobID& job, const FileJobOwner& owner,
                                                            ServerConnection& connection,
                                                            std::optional<protocol::RequestID> request) {
  auto found = jobs_.find(job);
  // Another owner's job answers like a missing one.
  if (found != jobs_.end() && found->second->record.owner == owner) return found->second;
  connection.sendError(ProtocolErrorCode::unknownJob, "no job " + job.description(), {request, {}, job});
  return nullptr;
}

void FileJobManager::start(protocol::RequestID request, protocol::JobRequest job, const FileJobOwner& owner,
                           const std::shared_ptr<ServerConnection>& connection) {
  auto refuse = [&](ProtocolErrorCode code, std::string text) {
    connection->sendError(code, std::move(text), {request, {}, {}});
  };
  if (stopping_) return refuse(ProtocolErrorCode::unavailable, "Tamsel is quitting");
  if (job.language) {
    return refuse(ProtocolErrorCode::badRequest, "language " + job.language->rawValue +
                                                     " cannot be pinned: Tamsel detects the language per window (send nil)");
  }
  if (job.clientJobKey.empty()) return refuse(ProtocolErrorCode::badRequest, "clientJobKey is empty");
  const protocol::JobID id{platform::Uuid::random()};
  std::optional<std::int64_t> total;
  if (const auto* path = job.source.value.as<protocol::JobSource::Path>()) {
    // A path names a file on this machine: only a local app of this user may have one read, never a
    // phone or an unverified peer.
    if (!std::holds_alternative<PeerIdentity::Local>(connection->peer().value)) {
      return refuse(ProtocolErrorCode::forbidden, "only local apps may name a file: stream the audio instead");
    }
    if (auto checked = PathAudio::check(path->path); !checked) {
      return refuse(ProtocolErrorCode::failed, checked.error().description());
    }
  } else if (auto declared = job.source.value.as<protocol::JobSource::Stream>()->totalSamples) {
    if (*declared < 1 || *declared > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return refuse(ProtocolErrorCode::badRequest, "totalSamples " + std::to_string(*declared));
    }
    total = static_cast<std::int64_t>(*declared);
  }
  const JobDate now = JobDate::now();
  FileJobRecord record{id,  owner, job, JobState{JobState::Queued{}}, 0, std::nullopt, protocol::MediaTime::zero(),
                       0,   std::nullopt, total, now, now, std::nullopt, connection->clientDescription()};
  record.windowsTotalEstimate = estimate(record, false);
  auto entry = std::make_shared<Entry>(std::move(record), std::nullopt);
  if (const auto* stream = job.source.value.as<protocol::JobSource::Stream>()) {
    entry->audio = JobAudioStream::register_(stream->stream, id, 0, connection, shared_from_this());
    if (!entry->audio) return;  // the connection has answered the taken stream id itself
  }
  if (auto created = store_.create(entry->record); !created) {
    detachAudio(*entry);
    return refuse(ProtocolErrorCode::failed, "Saving the job failed: " + created.error().description());
  }
  jobs_[id] = entry;
  log_("JOBS " + id.description() + " start owner=" + owner.rawValue + " key=" + job.clientJobKey +
       " source=" + describe(job.source) + " words=" + std::string(protocol::name(job.words)));
  connection->outbox().send(ServerMessage{ServerMessage::JobStarted{{request, snapshot(entry->record)}}});
  wake();
}

void FileJobManager::attach(Entry& entry, protocol::StreamID stream,
                            const std::shared_ptr<ServerConnection>& connection) {
  const protocol::JobID id = entry.record.id;
  const JobState& state = entry.record.state;
  auto refuse = [&](std::string text) {
    connection->sendError(ProtocolErrorCode::badRequest, "job " + id.description() + " " + text, {{}, stream, id});
  };
  if (isPath(entry.record)) return refuse("reads a file; it takes no audio");
  if (state.value.is<JobState::Failed>()) return refuse("failed: resume it first (jobResume)");
  if (!state.value.is<JobState::Paused>() && !state.value.is<JobState::WaitingForAudio>()) {
    return refuse("is " + stateText(state) + (entry.audio ? " and has no new audio" : " and needs no new audio"));
  }
  if (entry.audio || entry.busy) return refuse("already has its audio");
  const auto first = static_cast<std::uint64_t>(entry.record.audioResumeFromSample);
  auto audio = JobAudioStream::register_(stream, id, first, connection, shared_from_this());
  if (!audio) return;
  entry.audio = std::move(audio);
  log_("JOBS " + id.description() + " audio attached on " + stream.description() + " from sample " +
       std::to_string(first));
  if (state.value.is<JobState::WaitingForAudio>()) setState(entry, JobState{JobState::Queued{}});
  wake();
}

void FileJobManager::pause(Entry& entry, ServerConnection& connection) {
  const JobState& state = entry.record.state;
  if (state.value.is<JobState::Paused>()) return;
  const protocol::JobID id = entry.record.id;
  if (hasEnded(state) || state.value.is<JobState::Failed>()) {
    connection.sendError(ProtocolErrorCode::badRequest, "job " + id.description() + " is " + stateText(state), {{}, {}, id});
    return;
  }
  entry.control->set(Control::pause, true);
  if (!entry.busy) setState(entry, JobState{JobState::Paused{}});
  log_("JOBS " + id.description() + " pause" + (entry.busy ? " after the window in flight" : ""));
}

void FileJobManager::resume(Entry& entry, ServerConnection& connection) {
  const protocol::JobID id = entry.record.id;
  const JobState& state = entry.record.state;
  const bool failed = state.value.is<JobState::Failed>();
  if (!failed && !state.value.is<JobState::Paused>()) {
    connection.sendError(ProtocolErrorCode::badRequest,
                         "job " + id.description() + " is " + stateText(state) + "; only a paused or failed job resumes",
                         {{}, {}, id});
    return;
  }
  if (failed) {
    if (entry.run) entry.run->close();
    entry.run.reset();
    entry.finishing = false;
  }
  entry.control->set(Control::pause, false);
  JobState after{JobState::Running{}};
  if (failed || !entry.busy) {
    const bool runnable = isPath(entry.record) || entry.audio || entry.run;
    after = runnable ? JobState{JobState::Queued{}} : JobState{JobState::WaitingForAudio{}};
  }
  if (after != state) setState(entry, after);
  log_("JOBS " + id.description() + " resume from window " + std::to_string(entry.record.windowsCommitted) + " → " +
       stateText(after));
  wake();
}

void FileJobManager::cancel(Entry& entry, ServerConnection& connection) {
  const protocol::JobID id = entry.record.id;
  if (hasEnded(entry.record.state)) {
    connection.sendError(ProtocolErrorCode::badRequest, "job " + id.description() + " is " + stateText(entry.record.state),
                         {{}, {}, id});
    return;
  }
  entry.control->set(Control::cancel, true);
  log_("JOBS " + id.description() + " cancel" + (entry.busy ? " after the window in flight" : ""));
  if (!entry.busy) end(entry, JobState{JobState::Cancelled{}});
}

}  // namespace tamsel::link
