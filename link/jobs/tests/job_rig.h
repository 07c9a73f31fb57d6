#pragma once
// Test support for the job manager: a store seeded before the manager starts, a log that tests can
// wait on and order, and blocking calls into the manager's actor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/jobs/file_job_manager.h"
#include "link/jobs/tests/scripted_job_engine.h"
#include "platform/async/task.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link::testing {

class JobLog {
 public:
  void operator()(const std::string& line) {
    // Told under the lock: the test may return and destroy this log as soon as it sees the line.
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // The index of the first line holding `fragment`, waiting for it (bounded); -1 when it never came.
  long waitFor(const std::string& fragment) {
    std::unique_lock lock(mutex_);
    long found = -1;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return (found = indexLocked(fragment)) >= 0; });
    return found;
  }
  long indexOf(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    return indexLocked(fragment);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  long indexLocked(const std::string& fragment) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(fragment) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

template <class T>
T await(platform::async::Async<T> body) {
  return platform::async::detached(std::move(body)).wait();
}

// The test audio: a slow ramp, so that every window's sum differs.
inline std::vector<float> ramp(std::int64_t count, std::int64_t from = 0) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>((from + i) % 1000) * 1e-3f;
  return samples;
}

inline FileJobRecord jobRecord(protocol::JobState state, protocol::JobSource source, std::string owner,
                               std::int64_t createdMs) {
  FileJobRecord r;
  r.id = protocol::JobID{platform::Uuid::random()};
  r.owner = {std::move(owner)};
  r.request.source = std::move(source);
  r.request.clientJobKey = "key-" + r.id.description().substr(0, 4);
  r.state = std::move(state);
  r.committedThrough = protocol::MediaTime::zero();
  r.createdAt = JobDate::fromMilliseconds(createdMs);
  r.updatedAt = JobDate::now();
  r.client = "tests";
  return r;
}

inline protocol::JobSource pathSource(std::string path = "/srv/talk.wav") {
  return {protocol::JobSource::Path{std::move(path)}};
}
inline protocol::JobSource streamSource(std::uint64_t stream, std::optional<std::uint64_t> total) {
  return {protocol::JobSource::Stream{protocol::StreamID{stream}, total}};
}

struct JobRig {
  JobRig() : store(*FileJobStore::open(folder.path() / "jobs", {})) {}
  ~JobRig() { stop(); }

  // A path job whose file is already decoded: `total` samples of the ramp in audio.f32.
  FileJobRecord seedDecoded(std::int64_t total, std::int64_t createdMs = 1'000'000, std::string owner = "local/T/app") {
    FileJobRecord r = jobRecord({protocol::JobState::Queued{}}, pathSource(), std::move(owner), createdMs);
    r.totalSamples = total;
    EXPECT_TRUE(store.create(r));
    platform::testing::writeFloats(store.audioFile(r.id), ramp(total));
    return r;
  }
  void start() {
    manager = *FileJobManager::make(store.root(), engine, [log = log](const std::string& line) { (*log)(line); },
                                    platform::Clock::monotonic());
  }
  void stop() {
    if (manager) await(manager->stop());
  }
  std::vector<FileJobRecord> records() { return await(manager->records()); }
  FileJobRecord record(const protocol::JobID& id) {
    for (auto& r : records()) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no job " << id.description();
    return {};
  }
  std::vector<std::string> windowTexts(const protocol::JobID& id, std::uint32_t count) {
    std::vector<std::string> texts;
    for (auto& w : store.windows(id, std::nullopt, count).value_or(std::vector<protocol::WindowResult>{})) {
      texts.push_back(w.text);
    }
    return texts;
  }
  long waitFor(const std::string& fragment) { return log->waitFor(fragment); }

  platform::testing::TempFolder folder{"jobs"};
  FileJobStore store;
  std::shared_ptr<ScriptedJobEngine> engine = std::make_shared<ScriptedJobEngine>(16000);
  std::shared_ptr<JobLog> log = std::make_shared<JobLog>();
  std::shared_ptr<FileJobManager> manager;
};

}  // namespace tamsel::link::testing
