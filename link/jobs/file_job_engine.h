#pragma once
// What the file job manager needs of a job engine: runs that take 16 kHz audio and hand back
// committed windows, each with the checkpoint to resume from after it. The checkpoint is the
// engine's own bytes; the manager stores them and never reads them.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "protocol/service/job_request.h"
#include "protocol/service/job_snapshot.h"
#include "protocol/service/media_time.h"
#include "protocol/service/window_result.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::link {

struct FileJobEngineError {
  std::string message;
  bool cancelled = false;  // the run stopped early because `shouldContinue` turned false
  std::string description() const { return message; }
};

struct FileJobSetup {
  protocol::JobID job;
  protocol::JobRequest request;
  std::optional<std::int64_t> totalSamples;
  std::optional<std::vector<std::uint8_t>> checkpoint;
  std::function<bool()> shouldContinue;  // from any thread
  std::function<void(bool)> preempted;   // from any thread
};

struct FileJobCommit {
  protocol::WindowResult window;
  std::vector<std::uint8_t> checkpoint;
  protocol::MediaTime committedThrough;
  std::int64_t audioResumeFromSample = 0;
};

// One job's state inside the engine. `append` and `finish` run on the manager's engine queue; the
// rest on the manager's executor, never while a feed is in flight.
class FileJobRun {
 public:
  using Commits = std::expected<std::vector<FileJobCommit>, FileJobEngineError>;
  virtual ~FileJobRun() = default;
  virtual protocol::JobProvenance provenance() const = 0;
  virtual std::int64_t resumedAtWindow() const = 0;
  virtual std::int64_t audioResumeFromSample() const = 0;
  virtual bool isComplete() const = 0;
  virtual Commits append(std::span<const float> samples) = 0;
  virtual Commits finish() = 0;
  virtual void close() = 0;
};

class FileJobEngine {
 public:
  virtual ~FileJobEngine() = default;
  virtual platform::async::Async<std::expected<std::shared_ptr<FileJobRun>, FileJobEngineError>> makeRun(
      FileJobSetup setup) = 0;
  virtual std::int64_t windowSamples() const = 0;
  virtual std::int64_t typicalAdvanceSamples() const = 0;
  virtual void releaseModel() {}

  // How many windows the job will have in all: `committed` once it completes; none while its length
  // is unknown; else the windows still needed for the audio from `resumeFrom`, at the advance seen
  // so far (the engine's typical one before the first window).
  std::optional<std::uint32_t> estimateWindows(std::optional<std::int64_t> total, std::uint32_t committed,
                                               std::int64_t resumeFrom, bool completes) const;
};

}  // namespace tamsel::link
