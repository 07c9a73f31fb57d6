#pragma once
// MLXPackStore::InstallLock: keeps the writers of one folder apart (an install folder, the chunk store),
// in one process and across processes: an exclusive flock on the folder's ".lock", held through an
// open descriptor that the system closes when the holder dies. The holder publishes "done total" in
// ".progress" (written whole and atomically); a waiter polls every 0.1 s without blocking a thread,
// hands the holder's counts to its caller, and gives up with otherWriterStalled when the text has not
// changed for longer than the stall limit, timed on the Clock it is given.
//
// Lock order: the install folder's lock first, the chunk store's second; release in reverse.
// report() may run on several tasks at once: `throttle_` guards lastReported_ and nothing else.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/packs/registry/pack_store_error.h"
#include "platform/async/async.h"
#include "platform/os/clock.h"

namespace tamsel::engine::MLXPackStore {

class InstallLock {
 public:
  using Waiting = std::function<void(int64_t done, int64_t total)>;

  // Holds `dir` (which must exist). `waiting` gets the holder's counts at every poll that reads two
  // numbers, from the calling task. Fails with artifact "<lock>: open failed (errno N)" or ": flock
  // failed (errno N)", otherWriterStalled(done, total), or the cancellation of the waiting task.
  static platform::async::Async<std::expected<std::shared_ptr<InstallLock>, Error>> acquire(
      std::filesystem::path dir, double stall, Waiting waiting, platform::Clock& clock);

  // Writes "done total" when done has grown by a hundredth of the total since the last write (by 1
  // below a total of 100), or equals total. Never fails; a failed write is ignored.
  void report(int64_t done, int64_t total);
  // Deletes ".progress", then unlocks and closes. The lock file stays. Later calls do nothing.
  void release();
  // Releases when the holder has not.
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // The pieces of a progress text that are decimal signed 64-bit numbers, split at spaces; (done,
  // total) only when there are exactly two.
  static std::vector<int64_t> numbers(std::string_view text);

  InstallLock(int fd, std::filesystem::path progressFile) : fd_(fd), progressFile_(std::move(progressFile)) {}

 private:
  int fd_;
  std::filesystem::path progressFile_;
  std::mutex throttle_;
  int64_t lastReported_ = -1;  // guarded by throttle_
};

}  // namespace tamsel::engine::MLXPackStore
