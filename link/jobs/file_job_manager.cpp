#include "link/jobs/file_job_manager.h"

#include <algorithm>
#include <chrono>

#include "link/client/local_link.h"
#include "link/jobs/job_audio_stream.h"
#include "link/server/protocol_server.h"
#include "platform/async/sleep.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::JobState;
using protocol::ServerMessage;

namespace {

constexpr std::chrono::seconds retentionInterval{3600};
constexpr std::chrono::milliseconds busyPoll{20};

bool unfinishedRun(const JobState& state) { return state.value.is<JobState::Queued>() || isRunning(state); }

}  // namespace

bool FileJobManager::Control::get(Flag flag) const {
  std::lock_guard lock(lock_);
  return flags_[flag];
}

void FileJobManager::Control::set(Flag flag, bool value) {
  std::lock_guard lock(lock_);
  flags_[flag] = value;
}

bool FileJobManager::Control::shouldContinue() const {
  std::lock_guard lock(lock_);
  return !flags_[pause] && !flags_[cancel] && !flags_[stop];
}

std::optional<std::uint32_t> FileJobEngine::estimateWindows(std::optional<std::int64_t> total, std::uint32_t committed,
                                                            std::int64_t resumeFrom, bool completes) const {
  if (completes) return committed;
  if (!total) return std::nullopt;
  std::int64_t advance = resumeFrom >= 1 && committed >= 1 ? resumeFrom / committed : typicalAdvanceSamples();
  advance = std::max<std::int64_t>(advance, 1);
  const std::int64_t remaining = std::max<std::int64_t>(*total - resumeFrom, 0);
  const std::int64_t window = windowSamples();
  const std::int64_t more = remaining <= window ? 1 : 1 + (remaining - window + advance - 1) / advance;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(committed + more, UINT32_MAX));
}

std::string stateText(const JobState& state) {
  if (const auto* failed = state.value.as<JobState::Failed>()) return "failed(message: \"" + failed->message + "\")";
  return std::string(state.value.caseName());
}

FileJobOwner jobOwner(const PeerIdentity& peer) {
  struct Visitor {
    std::string operator()(const PeerIdentity::Device& device) const { return "device/" + device.endpoint.hex(); }
    std::string operator()(const PeerIdentity::Local& local) const {
      return "local/" + local.identity.teamIdentifier + "/" + local.identity.signingIdentifier;
    }
    std::string operator()(const PeerIdentity::Unverified& unverified) const {
      return "unverified/" + unverified.reason;
    }
  };
  return {std::visit(Visitor{}, peer.value)};
}

std::expected<std::shared_ptr<FileJobManager>, FileJobStoreError> FileJobManager::make(
    std::optional<std::filesystem::path> directory, std::shared_ptr<FileJobEngine> engine, Log log,
    platform::Clock& clock) {
  if (!directory) directory = LocalLink::jobRoot();
  if (!directory) return std::unexpected(FileJobStoreError{"the job folder cannot be made: no user data folder"});
  auto store = FileJobStore::open(*directory, FileJobStore::Retention{1'209'600, 2'592'000, 200});
  if (!store) return std::unexpected(store.error());
  auto wakeups = Wakeups::make(platform::async::Buffering::newest(1));
  auto preemptions = Preemptions::make();
  std::shared_ptr<FileJobManager> manager(new FileJobManager(std::move(*store), std::move(engine), std::move(log), clock,
                                                             wakeups.continuation, preemptions.continuation));
  // Spawned on the actor, so every later call that enters it runs after the load.
  manager->starting_ = platform::async::spawn(
      manager->executor(), manager->begin(std::move(wakeups.stream), std::move(preemptions.stream)));
  return manager;
}

FileJobManager::FileJobManager(FileJobStore store, std::shared_ptr<FileJobEngine> engine, Log log,
                               platform::Clock& clock, Wakeups::Continuation wakeups,
                               Preemptions::Continuation preemptions)
    : Actor("org.tamsel.jobs.manager"),
      engine_(std::move(engine)),
      store_(std::move(store)),
      log_(std::move(log)),
      clock_(clock),
      wakeups_(std::move(wakeups)),
      preemptions_(std::move(preemptions)) {}

FileJobManager::~FileJobManager() = default;

Async<void> FileJobManager::begin(Wakeups wakeups, Preemptions preemptions) {
  load();
  std::weak_ptr<FileJobManager> weak = weak_from_this();
  worker_ = platform::async::spawn(executor(), work(weak, std::move(wakeups)));
  watcher_ = platform::async::spawn(executor(), watchPreemptions(weak, std::move(preemptions)));
  housekeeping_ = platform::async::spawn(executor(), keepHouse(weak, clock_));
  wake();
  co_return;
}

void FileJobManager::load() {
  for (auto& loaded : store_.loadAll([this](std::string_view line) { log_(std::string(line)); })) {
    auto entry = std::make_shared<Entry>(std::move(loaded.record), std::move(loaded.checkpoint));
    jobs_[entry->record.id] = entry;
    if (!unfinishedRun(entry->record.state)) continue;
    // Nothing runs across a restart: a file job queues again, a stream job waits for its audio.
    JobState after = isPath(entry->record) ? JobState{JobState::Queued{}}
                                                                                        : JobState{JobState::WaitingForAudio{}};
    if (after != entry->record.state) setState(*entry, std::move(after), false);
  }
  if (!jobs_.empty()) {
    std::map<std::string, int> counts;
    for (const auto& [id, entry] : jobs_) counts[stateText(entry->record.state)] += 1;
    std::string text;
    for (const auto& [state, n] : counts) {
      text += (text.empty() ? "" : ", ") + ("(key: \"" + state + "\", value: " + std::to_string(n) + ")");
    }
    log_("JOBS loaded " + std::to_string(jobs_.size()) + " from " + store_.root().string() + ": [" + text + "]");
  }
  prune();
}

void FileJobManager::prune() {
  std::vector<FileJobRecord> records;
  for (const auto& [id, entry] : jobs_) records.push_back(entry->record);
  for (const auto& id : store_.expired(records, JobDate::now())) {
    auto found = jobs_.find(id);
    if (found == jobs_.end() || found->second->busy) continue;  // a busy job waits for the next round
    Entry& entry = *found->second;
    detachAudio(entry);
    if (entry.run) entry.run->close();
    jobs_.erase(found);
    store_.remove(id);
    log_("JOBS " + id.description() + " removed (retention)");
  }
}

Async<void> FileJobManager::work(std::weak_ptr<FileJobManager> weak, Wakeups wakeups) {
  while (co_await wakeups.next()) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->pass();
  }
}

Async<void> FileJobManager::pass() {
  co_await enter();
  while (!stopping_ && !holding_) {
    auto entry = nextRunnable();
    if (!entry) break;
    co_await step(std::move(entry));
  }
}

Async<void> FileJobManager::watchPreemptions(std::weak_ptr<FileJobManager> weak, Preemptions preemptions) {
  while (auto id = co_await preemptions.next()) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->enter();
    auto found = self->jobs_.find(*id);
    if (found == self->jobs_.end() || !found->second->busy) continue;
    Entry& entry = *found->second;
    const bool flag = entry.control->get(Control::preempted);
    if (flag && entry.record.state.value.is<JobState::Running>()) {
      self->setState(entry, JobState{JobState::Preempted{}});
    } else if (!flag && entry.record.state.value.is<JobState::Preempted>()) {
      self->setState(entry, JobState{JobState::Running{}});
    }
  }
}

Async<void> FileJobManager::keepHouse(std::weak_ptr<FileJobManager> weak, platform::Clock& clock) {
  while (!platform::async::isCancelled()) {
    (void)co_await platform::async::sleep(retentionInterval, clock);  // a cancel ends it early, then one last round
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->enter();
    self->prune();
  }
}

Async<void> FileJobManager::waitWhile(std::function<bool()> condition) {
  while (condition()) (void)co_await platform::async::sleep(busyPoll, clock_);
}

Async<void> FileJobManager::stop() {
  if (starting_) co_await starting_->value();
  co_await enter();
  if (stopping_) co_return;
  stopping_ = true;
  for (auto& [id, entry] : jobs_) entry->control->set(Control::stop, true);
  housekeeping_->cancel();
  co_await waitWhile([this] {
    return std::ranges::any_of(jobs_, [](const auto& job) { return job.second->busy; });
  });
  wakeups_.finish();
  for (auto& [id, entry] : jobs_) {
    if (entry->run) entry->run->close();
    entry->run.reset();
  }
  preemptions_.finish();
  co_await worker_->value();
  co_await watcher_->value();
  co_await housekeeping_->value();
}

Async<void> FileJobManager::releaseModel() {
  co_await enter();
  holding_ = true;
  modelEpoch_ += 1;
  for (auto& [id, entry] : jobs_) entry->control->set(Control::stop, true);
  // A busy entry without a run is preparing: the runner closes what it gets once it sees the epoch.
  co_await waitWhile([this] {
    return std::ranges::any_of(jobs_, [](const auto& job) { return job.second->busy && job.second->run; });
  });
  int closed = 0;
  for (auto& [id, entry] : jobs_) {
    entry->control->set(Control::stop, false);
    if (!entry->run) continue;
    entry->run->close();
    entry->run.reset();
    entry->finishing = false;
    closed += 1;
  }
  engine_->releaseModel();
  log_("JOBS model released for a swap: " + std::to_string(closed) + " run(s) closed");
}

Async<void> FileJobManager::resumeModel() {
  co_await enter();
  if (!holding_) co_return;
  holding_ = false;
  wake();
}

Async<std::vector<FileJobRecord>> FileJobManager::records() {
  co_await enter();
  std::vector<FileJobRecord> out;
  for (const auto& [id, entry] : jobs_) out.push_back(entry->record);
  co_return out;
}

std::optional<std::uint32_t> FileJobManager::estimate(const FileJobRecord& record, bool completes) const {
  return engine_->estimateWindows(record.totalSamples, record.windowsCommitted, record.audioResumeFromSample,
                                  completes);
}

protocol::JobSnapshot FileJobManager::snapshot(const FileJobRecord& record) const {
  return {record.id,
          record.request.clientJobKey,
          record.state,
          record.windowsCommitted,
          record.windowsTotalEstimate,
          record.committedThrough,
          protocol::MediaTime::samples(record.audioResumeFromSample),
          record.provenance,
          record.request};
}

void FileJobManager::publish(Entry& entry, bool notify) {
  if (stopping_) return;
  entry.record.updatedAt = JobDate::now();
  if (auto saved = store_.save(entry.record, entry.checkpoint); !saved) {
    log_("JOBS " + entry.record.id.description() + " state " + stateText(entry.record.state) +
         " not saved: " + saved.error().description());
  }
  if (notify) emit(entry.record.owner, ServerMessage{ServerMessage::JobChanged{{snapshot(entry.record)}}});
}

void FileJobManager::setState(Entry& entry, JobState state, bool notify) {
  entry.record.state = std::move(state);
  publish(entry, notify);
}

void FileJobManager::emit(const FileJobOwner& owner, const ServerMessage& message) {
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    if (it->second.owner != owner) {
      ++it;
    } else if (auto connection = it->second.connection.lock()) {
      connection->outbox().send(message);
      ++it;
    } else {
      it = subscribers_.erase(it);
    }
  }
}

void FileJobManager::connectionEnded(const ServerConnection* connection) {
  executor().post([weak = weak_from_this(), connection] {
    if (auto self = weak.lock()) self->subscribers_.erase(connection);
  });
}

void FileJobManager::detachAudio(Entry& entry) {
  if (!entry.audio) return;
  entry.audio->detachFromConnection();
  entry.audio.reset();
}

void FileJobManager::fail(Entry& entry, const std::string& message) {
  log_("JOBS " + entry.record.id.description() + " failed at window " + std::to_string(entry.record.windowsCommitted) +
       ": " + message);
  if (entry.run) entry.run->close();
  entry.run.reset();
  entry.finishing = false;
  detachAudio(entry);
  JobState failed{JobState::Failed{message}};
  if (entry.record.state != failed) setState(entry, std::move(failed));
}

void FileJobManager::end(Entry& entry, const JobState& state) {
  if (entry.run) entry.run->close();
  entry.run.reset();
  detachAudio(entry);
  entry.record.endedAt = JobDate::now();
  entry.record.windowsTotalEstimate = estimate(entry.record, state.value.is<JobState::Finished>());
  store_.removeAudio(entry.record.id);
  log_("JOBS " + entry.record.id.description() + " " + stateText(state) + " after " +
       std::to_string(entry.record.windowsCommitted) + " windows");
  if (entry.record.state != state) setState(entry, state);
}

void FileJobManager::settleDetached(Entry& entry) {
  if (isPath(entry.record) || entry.audio) return;
  if (entry.run) {
    if (entry.finishing) return;
    entry.run->close();  // rebuilt from the checkpoint when audio comes back
    entry.run.reset();
  }
  if (unfinishedRun(entry.record.state)) setState(entry, JobState{JobState::WaitingForAudio{}});
}

void FileJobManager::audioDetached(protocol::JobID job, std::shared_ptr<JobAudioStream> stream, std::string reason) {
  executor().post([weak = weak_from_this(), job, stream = std::move(stream), reason = std::move(reason)] {
    auto self = weak.lock();
    if (!self || self->stopping_) return;
    auto found = self->jobs_.find(job);
    if (found == self->jobs_.end() || found->second->audio != stream) return;  // gone, or another stream
    Entry& entry = *found->second;
    entry.audio.reset();
    self->log_("JOBS " + job.description() + " audio detached at sample " + std::to_string(stream->received()) +
               ": " + reason);
    if (!entry.busy) self->settleDetached(entry);
  });
}

}  // namespace tamsel::link
