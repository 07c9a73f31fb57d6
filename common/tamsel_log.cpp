#include "common/tamsel_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tamsel_identity.h"
#include "platform/base/private_files.h"
#include "platform/os/app_group.h"
#include "platform/os/logger.h"
#include "platform/os/unique_fd.h"
#include "platform/os/user_folders.h"

namespace tamsel::common {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Where the text log says that it cannot write itself.
const platform::Logger& logFileLog() {
  static const platform::Logger log("org.tamsel", "TextLog");
  return log;
}

bool lockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {
  rotatedPath_ = path_;
  rotatedPath_ += ".1";
}

void LogFile::append(std::string_view line) const {
  bool rotated = false;
  // A few rounds at most: each round that does not write found the file rotated by someone.
  for (int round = 0; round < 8; ++round) {
    platform::UniqueFd file(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, platform::privateFileMode));
    if (file.get() < 0 || !lockExclusive(file.get())) return;
    struct stat opened{};
    struct stat named{};
    if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    // A log an older build left readable to others is narrowed as it is opened.
    if ((opened.st_mode & 077) != 0) ::fchmod(file.get(), platform::privateFileMode);
    if (lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;  // moved aside while we waited for the lock: the line belongs in the new file
    }
    if (!rotated && static_cast<std::uint64_t>(opened.st_size) > rotationThreshold) {
      rotated = true;
      ::unlink(rotatedPath_.c_str());
      if (::rename(path_.c_str(), rotatedPath_.c_str()) == 0) continue;
      // The move failed: keep the old lines and append after them rather than lose them.
    }
    if (writeAll(file.get(), line)) {
      if (failing_.exchange(false)) logFileLog().info("text log " + path_.string() + " written again");
      return;
    }
    // A full disk: the part that went in comes off again, so the next line does not run on from it.
    const std::string reason = std::strerror(errno);
    (void)!::ftruncate(file.get(), opened.st_size);
    if (!failing_.exchange(true))
      logFileLog().error("cannot write to the text log " + path_.string() + ": " + reason + "; lines are dropped until one can be");
    return;
  }
}

std::string formatTimestamp(const TimestampParts& parts) {
  const int offset = parts.offsetSeconds < 0 ? -parts.offsetSeconds : parts.offsetSeconds;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%s%02d:%02d", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second, parts.nanosecond / 1000,
                parts.offsetSeconds < 0 ? "-" : "+", offset / 3600, offset % 3600 / 60);
  return text;
}

std::string logLine(std::string_view timestamp, std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(timestamp.size() + prefix.size() + message.size() + 10);
  line.append(timestamp).append("  INFO ").append(prefix).append(": ").append(message).push_back('\n');
  return line;
}

std::string flag(bool value) { return value ? "true" : "false"; }

namespace TamselLog {

const std::string& appGroup() { return TamselIdentity::appGroup(); }

std::optional<std::filesystem::path> path() {
  if (auto container = platform::appGroupContainer(TamselLog::appGroup())) return *container / "tamsel.log";
  // Never a shared folder such as /tmp, where another user could plant a link or read the lines.
  if (auto runtime = platform::userRuntimeFolder()) return *runtime / "tamsel.log";
  if (auto state = platform::userStateFolder()) return *state / "tamsel.log";
  return std::nullopt;
}

void write(std::string_view prefix, std::string_view message) {
  static const std::unique_ptr<LogFile> file = [] {
    auto at = path();
    return at ? std::make_unique<LogFile>(*at) : nullptr;
  }();
  if (file) file->append(logLine(timestamp(), prefix, message));
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return formatTimestamp(TimestampParts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, local.tm_sec, now.tv_nsec,
                                        static_cast<int>(local.tm_gmtoff)});
}

}  // namespace TamselLog

}  // namespace tamsel::common
