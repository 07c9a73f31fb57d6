#include "app/settings/views/pages/memory_usage.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/tamsel_identity.h"
#include "mx/core/allocator.h"
#include "platform/os/resident_footprint.h"

namespace tamsel::app::settings_pages {
namespace {

std::optional<pid_t> processID(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The first process other than this one that runs the manifest's program and passes the peer check.
std::optional<pid_t> runningProgram(const platform::Installation& installation, std::string_view identifier) {
  auto manifest = platform::readProgramManifest(installation.folder, identifier);
  if (!manifest) return std::nullopt;
  const auto program = (installation.folder / manifest->program).lexically_normal();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    auto pid = processID(entry.path());
    if (!pid || *pid == ::getpid()) continue;
    std::error_code unreadable;  // another user's process, or one that just ended
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != program) continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd < 0) continue;
    const bool valid = platform::validateProcess(pidfd, identifier, installation).status == platform::PeerCheckStatus::valid;
    ::close(pidfd);
    if (valid) return pid;
  }
  return std::nullopt;
}

uint64_t footprintOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::stringstream text;
  text << file.rdbuf();
  return file ? platform::residentFootprint(text.str()).value_or(0) : 0;
}

}  // namespace

MemoryUsage MemoryUsage::sample(const platform::Installation& installation, std::string_view identifier) {
  MemoryUsage usage;
  if (auto pid = runningProgram(installation, identifier)) usage.inputMethod = footprintOf(*pid);
  usage.app = platform::residentFootprint();
  usage.cache = mx::get_cache_memory();
  return usage;
}

MemoryUsage MemoryUsage::sample() {
  return sample(platform::Installation::current(), common::TamselIdentity::inputMethodBundleID());
}

}  // namespace tamsel::app::settings_pages
