#pragma once
// The file jobs on disk, one folder per job under the root (named by the job's UUID, 0700):
//   state.json     the record and the latest checkpoint, replaced atomically on every save
//   windows.jsonl  one committed WindowResult per line, line k holding window k, each fsynced
//   audio.f32      for path jobs: the decoded audio, 16 kHz mono float32 little-endian
// A window line is forced to disk before the state save that counts it, so a crash loses at most
// the window being committed; loading trims an uncounted tail line. Every call comes from the job
// manager's serial executor: the store holds no lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/jobs/file_job_record.h"
#include "protocol/service/window_result.h"

namespace tamsel::link {

struct FileJobStoreError {
  std::string message;  // names the step and the file
  std::string description() const { return message; }
};

class FileJobStore {
 public:
  struct Retention {
    double ended = 1'209'600;  // seconds a finished or cancelled job stays after endedAt (14 days)
    double idle = 2'592'000;   // seconds any other job stays after its last update (30 days)
    std::int64_t perOwner = 200;
  };
  struct Loaded {
    FileJobRecord record;
    std::optional<std::vector<std::uint8_t>> checkpoint;
  };
  using Log = std::function<void(std::string_view)>;

  // Creates the root folder (with intermediate folders, 0700).
  static std::expected<FileJobStore, FileJobStoreError> open(std::filesystem::path root, Retention retention);

  const std::filesystem::path& root() const { return root_; }
  const Retention& retention() const { return retention_; }

  // Every readable job, in listing order; names that are not UUID text are ignored, a job that
  // does not load is logged ("JOBS skipped <name>: <why>") and left on disk.
  std::vector<Loaded> loadAll(const Log& log) const;
  // The new job's folder, an empty windows file and its state without a checkpoint.
  std::expected<void, FileJobStoreError> create(const FileJobRecord& record) const;
  std::expected<void, FileJobStoreError> save(const FileJobRecord& record,
                                              const std::optional<std::vector<std::uint8_t>>& checkpoint) const;
  // One window line, written in one write and fsynced; the windows file must exist.
  std::expected<void, FileJobStoreError> append(const protocol::WindowResult& window, const protocol::JobID& job) const;
  // The windows among the first `count` lines whose index is above `after` (all when absent).
  std::expected<std::vector<protocol::WindowResult>, FileJobStoreError> windows(const protocol::JobID& job,
                                                                               std::optional<std::uint32_t> after,
                                                                               std::uint32_t count) const;
  std::filesystem::path audioFile(const protocol::JobID& job) const;
  void removeAudio(const protocol::JobID& job) const;
  void remove(const protocol::JobID& job) const;
  // The records that have outlived the retention at `now` (by age, then by count per owner).
  std::vector<protocol::JobID> expired(std::span<const FileJobRecord> records, const JobDate& now) const;

 private:
  FileJobStore(std::filesystem::path root, Retention retention) : root_(std::move(root)), retention_(retention) {}
  std::filesystem::path folder(const protocol::JobID& job) const;
  std::expected<void, FileJobStoreError> trimWindows(const std::filesystem::path& folder, std::string_view name,
                                                     std::uint32_t committed, const Log& log) const;

  std::filesystem::path root_;
  Retention retention_;
};

}  // namespace tamsel::link
