#pragma once
// MLXPackStore::resumableDownload: one artifact into a partial file that survives the process. It
// resumes with a range request ("N-") from what the file holds, accepts a whole-file answer (200) by
// starting the file again, never lets the file grow past the manifest's size, and waits out a lost
// network or a refusing server (429, 5xx) with pauses of 1, 2, 4 … 30 s on the Network's clock, back to
// 1 s after an attempt that added bytes. It checks no digest and moves nothing into place.
//
// Also here: Progress (the byte tally of transfers that run side by side) and useBackgroundSession.
// The HTTP client's handlers run on its worker thread: `written` and `waiting` must accept calls from
// any thread. Cancelling the calling task stops the running transfer and a pause at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/packs/registry/pack_documents.h"
#include "engine/packs/registry/pack_registry.h"

namespace tamsel::engine::MLXPackStore {

inline constexpr std::chrono::seconds retryPause{1};
inline constexpr std::chrono::seconds retryPauseLimit{30};
// The transfer mode when an installation names none: false, one transfer after another.
inline constexpr bool useBackgroundSession = false;

using WaitingCallback = std::function<void(bool)>;
using WrittenCallback = std::function<void(int64_t)>;

// On success `to` holds exactly artifact.sizeBytes bytes. Failures: artifact texts ("<url>: HTTP N",
// "<url>: asked for bytes from N, got <range>", "<file>: N bytes, more than the manifest's M", "<file>:
// the transfer ended at N of M bytes", "<file>: cannot create"), the file system's errors, the HTTP
// client's errors that are not waited out, and the cancellation of the calling task.
platform::async::Async<std::expected<void, Error>> resumableDownload(Network& network, Artifact artifact,
                                                                     std::string from, std::filesystem::path to,
                                                                     WaitingCallback waiting, WrittenCallback written);

// Byte counts of the jobs of one installation, one per job, summed under a lock.
class Progress {
 public:
  explicit Progress(size_t jobs) : bytes_(jobs, 0) {}
  // Stores the job's count and returns the sum of all (index within the jobs).
  int64_t set(size_t index, int64_t bytes);

 private:
  std::mutex lock_;
  std::vector<int64_t> bytes_;
};

}  // namespace tamsel::engine::MLXPackStore
