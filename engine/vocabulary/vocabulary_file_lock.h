#pragma once
// The one lock of every write of the vocabulary file: its writers (the engine adapter's edits and
// the synchronisation service) each read the file, decide, and replace it whole; an edit landing
// between one writer's last read and its rename would be lost. Held from that last read to the
// rename: a process-wide mutex, then flock on "<file>.lock" beside the file (other processes, and
// a lock file that cannot be opened leaves the mutex alone to hold).
#include <filesystem>
#include <mutex>

namespace tamsel::engine::vocabulary {

class VocabularyFileLock {
 public:
  explicit VocabularyFileLock(const std::filesystem::path& file);
  ~VocabularyFileLock();
  VocabularyFileLock(const VocabularyFileLock&) = delete;
  VocabularyFileLock& operator=(const VocabularyFileLock&) = delete;

 private:
  std::unique_lock<std::mutex> process_;
  int fd_ = -1;
};

}  // namespace tamsel::engine::vocabulary
