#include "engine/vocabulary/vocabulary_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tamsel::engine::vocabulary {
namespace {

std::mutex& processMutex() {
  static auto* mutex = new std::mutex();  // never destroyed: writers may run while the process leaves
  return *mutex;
}

}  // namespace

VocabularyFileLock::VocabularyFileLock(const std::filesystem::path& file) : process_(processMutex()) {
  const std::filesystem::path lockFile = file.string() + ".lock";
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

VocabularyFileLock::~VocabularyFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace tamsel::engine::vocabulary
