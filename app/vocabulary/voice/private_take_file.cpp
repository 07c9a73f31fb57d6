#include "app/vocabulary/voice/private_take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/user_folders.h"
#include "platform/os/uuid.h"

namespace tamsel::app::vocabulary {

std::string newTakeFileName() { return "tamsel-new-take-" + platform::Uuid::random().uuidString() + ".wav"; }

std::expected<std::filesystem::path, VoiceStoreError> writePrivateTake(std::span<const float> samples, const std::string& name,
                                                                       std::optional<std::filesystem::path> folder) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::unexpected(VoiceStoreError{"take file: bad name \"" + name + "\""});
  if (!folder) {
    auto runtime = platform::userRuntimeFolder();
    if (!runtime) return std::unexpected(VoiceStoreError{"take file: " + runtime.error().description()});
    folder = *runtime;
  }
  const auto path = *folder / name;
  const auto failed = [&](const char* step) {
    return std::unexpected(VoiceStoreError{std::string("take file: ") + step + " " + path.string() + ": " + std::strerror(errno)});
  };
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed("remove");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed("create");
  const std::string bytes = VocabularyVoice::wavBytes(samples);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      auto error = failed("write");
      ::close(fd);
      ::unlink(path.c_str());
      return error;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) return failed("close");
  return path;
}

}  // namespace tamsel::app::vocabulary
