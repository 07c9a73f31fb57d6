#pragma once
// FileJobManager: every file transcription job of the application. It loads the stored jobs at
// start, runs them one feed at a time on the job engine (the runner, job_runner.cpp), saves each
// job's record and checkpoint after every committed window, yields the model to a pack swap,
// removes old jobs by the store's retention, and tells every connection of a job's owner about each
// change. The requests of the protocol's job messages are in job_requests.cpp.
//
// An actor: its state is touched only on its own executor. Feeds run on the serial queue
// "org.tamsel.jobs.engine", one at a time for the whole application; an entry's `busy` flag keeps a
// job whose feed is in flight out of the scheduler, retention and the requests' idle-only paths.
// Three background tasks (worker, preemption watcher, housekeeping) hold the manager weakly;
// `stop()` ends and awaits all of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/jobs/file_job_engine.h"
#include "link/jobs/file_job_store.h"
#include "link/server/job_messages.h"
#include "platform/async/actor.h"
#include "platform/async/async_stream.h"
#include "platform/async/serial_queue.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"

namespace tamsel::link {

class JobAudioStream;
class ServerConnection;
struct PeerIdentity;

// "device/<endpoint hex>", "local/<team>/<signing identifier>" or "unverified/<reason>".
FileJobOwner jobOwner(const PeerIdentity& peer);
// The case name, and failed(message: "…") for a failure.
std::string stateText(const protocol::JobState& state);

class FileJobManager final : public platform::async::Actor,
                             public JobMessages,
                             public std::enable_shared_from_this<FileJobManager> {
 public:
  template <class T = void>
  using Async = platform::async::Async<T>;
  using Log = std::function<void(const std::string&)>;

  // Flags shared with the engine's thread, each read and written under the lock.
  class Control {
   public:
    enum Flag { pause, cancel, stop, preempted };
    bool get(Flag flag) const;
    void set(Flag flag, bool value);
    bool shouldContinue() const;  // pause, cancel and stop all clear

   private:
    mutable std::mutex lock_;
    bool flags_[4] = {};
  };

  struct Entry {
    Entry(FileJobRecord record, std::optional<std::vector<std::uint8_t>> checkpoint)
        : record(std::move(record)), checkpoint(std::move(checkpoint)) {}
    FileJobRecord record;
    std::optional<std::vector<std::uint8_t>> checkpoint;
    std::shared_ptr<FileJobRun> run;
    std::shared_ptr<JobAudioStream> audio;
    bool busy = false;
    std::int64_t fed = 0;  // file sources: samples already given to the run
    bool finishing = false;
    std::shared_ptr<Control> control = std::make_shared<Control>();
  };

  static constexpr std::int64_t feedSamples = 16000;

  // Opens the store at `directory` (default: the application's job root) with the standard
  // retention and starts loading; `clock` times the hourly retention and the waits of stop().
  static std::expected<std::shared_ptr<FileJobManager>, FileJobStoreError> make(
      std::optional<std::filesystem::path> directory, std::shared_ptr<FileJobEngine> engine, Log log,
      platform::Clock& clock);
  ~FileJobManager();

  // One job message of `connection` (other messages are ignored).
  Async<void> handle(protocol::ClientMessage message, std::shared_ptr<ServerConnection> connection) override;
  // Drops the subscriber record of a connection that ended, on the manager's executor.
  void connectionEnded(const ServerConnection* connection) override;
  Async<void> stop();
  Async<void> releaseModel();
  Async<void> resumeModel();
  // From any thread: the stream was cancelled while it still carried audio; handled on the executor.
  void audioDetached(protocol::JobID job, std::shared_ptr<JobAudioStream> stream, std::string reason);
  // From any thread: one more pass of the worker (at most one wake-up is kept).
  void wake() const { wakeups_.yield(std::monostate{}); }

  // The records of every job, for tests and diagnostics.
  Async<std::vector<FileJobRecord>> records();
  const FileJobStore& store() const { return store_; }

 private:
  struct Subscriber {
    FileJobOwner owner;
    std::weak_ptr<ServerConnection> connection;
  };
  using Wakeups = platform::async::AsyncStream<std::monostate>;
  using Preemptions = platform::async::AsyncStream<protocol::JobID>;

  FileJobManager(FileJobStore store, std::shared_ptr<FileJobEngine> engine, Log log, platform::Clock& clock,
                 Wakeups::Continuation wakeups, Preemptions::Continuation preemptions);

  Async<void> begin(Wakeups wakeups, Preemptions preemptions);
  void load();
  void prune();
  static Async<void> work(std::weak_ptr<FileJobManager> weak, Wakeups wakeups);
  static Async<void> watchPreemptions(std::weak_ptr<FileJobManager> weak, Preemptions preemptions);
  static Async<void> keepHouse(std::weak_ptr<FileJobManager> weak, platform::Clock& clock);
  Async<void> pass();
  Async<void> waitWhile(std::function<bool()> condition);

  // Shared by the runner and the requests.
  void publish(Entry& entry, bool notify);
  void emit(const FileJobOwner& owner, const protocol::ServerMessage& message);
  void fail(Entry& entry, const std::string& message);
  void end(Entry& entry, const protocol::JobState& state);
  void settleDetached(Entry& entry);
  void setState(Entry& entry, protocol::JobState state, bool notify = true);
  void detachAudio(Entry& entry);
  protocol::JobSnapshot snapshot(const FileJobRecord& record) const;
  std::optional<std::uint32_t> estimate(const FileJobRecord& record, bool completes) const;

  // The runner (job_runner.cpp).
  std::shared_ptr<Entry> nextRunnable() const;
  Async<void> step(std::shared_ptr<Entry> entry);
  Async<void> feed(std::shared_ptr<Entry> entry);  // a step but its busy mark and its settling
  Async<bool> prepare(std::shared_ptr<Entry> entry);
  bool commitWindow(Entry& entry, FileJobCommit commit);
  void settle(Entry& entry);
  struct Fed {
    std::vector<FileJobCommit> commits;
    std::optional<FileJobEngineError> failure;  // the first one; the commits are those before it
  };
  Async<Fed> offActor(std::function<Fed()> work);

  // The requests (job_requests.cpp).
  std::shared_ptr<Entry> find(const protocol::JobID& job, const FileJobOwner& owner, ServerConnection& connection,
                              std::optional<protocol::RequestID> request);
  void start(protocol::RequestID request, protocol::JobRequest job, const FileJobOwner& owner,
             const std::shared_ptr<ServerConnection>& connection);
  void attach(Entry& entry, protocol::StreamID stream, const std::shared_ptr<ServerConnection>& connection);
  void pause(Entry& entry, ServerConnection& connection);
  void resume(Entry& entry, ServerConnection& connection);
  void cancel(Entry& entry, ServerConnection& connection);

  const std::shared_ptr<FileJobEngine> engine_;
  FileJobStore store_;
  const Log log_;
  platform::Clock& clock_;
  std::map<protocol::JobID, std::shared_ptr<Entry>> jobs_;
  std::map<const ServerConnection*, Subscriber> subscribers_;
  Wakeups::Continuation wakeups_;
  Preemptions::Continuation preemptions_;
  std::optional<platform::async::Task<void>> starting_;
  std::optional<platform::async::Task<void>> worker_;
  std::optional<platform::async::Task<void>> watcher_;
  std::optional<platform::async::Task<void>> housekeeping_;
  bool stopping_ = false;
  bool holding_ = false;
  int modelEpoch_ = 0;
  platform::SerialQueue engineQueue_{"org.tamsel.jobs.engine"};
};

}  // namespace tamsel::link
