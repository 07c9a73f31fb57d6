#include "app/bridge/installation/input_method_installer.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/check.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/process_exit.h"
#include "platform/os/unique_fd.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::app::bridge::installation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

std::optional<std::string> executableOf(std::int32_t pid) {
  std::error_code error;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return target.string();
}

// Whether `running` (a /proc/PID/exe target) is `program`, also after `program` was replaced.
bool runsProgram(const std::string& running, const std::string& program) {
  return running == program || running == program + std::string(deletedSuffix);
}

bool ownedByThisUser(std::int32_t pid) {
  struct stat info{};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// The runtime folder a process was started with (its XDG_RUNTIME_DIR; none when unset); unreadable
// environments give nothing to compare.
std::optional<std::optional<std::string>> runtimeFolderOf(std::int32_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!environ) return std::nullopt;
  constexpr std::string_view name = "XDG_RUNTIME_DIR=";
  for (std::string entry; std::getline(environ, entry, '\0');) {
    if (entry.starts_with(name)) return std::optional<std::string>(entry.substr(name.size()));
  }
  if (environ.bad()) return std::nullopt;
  return std::optional<std::string>();
}

// A TamselInput started in another runtime folder serves the Tamsel of that session (it finds Tamsel's
// socket there), not this one: replacing this session's registration must leave it alone.
bool inThisSession(std::int32_t pid) {
  const auto theirs = runtimeFolderOf(pid);
  if (!theirs) return true;
  const char* ours = ::getenv("XDG_RUNTIME_DIR");
  return *theirs == (ours ? std::optional<std::string>(ours) : std::nullopt);
}

std::string pidList(const std::vector<std::int32_t>& pids) {
  std::string text = "[";
  for (std::size_t i = 0; i < pids.size(); ++i) text += (i ? ", " : "") + std::to_string(pids[i]);
  return text + "]";
}

std::string shortDigest(const std::string& digest) { return digest.substr(0, 12); }

}  // namespace

struct InputMethodInstaller::Running {
  std::int32_t pid = 0;
  std::shared_ptr<platform::UniqueFd> pidfd;
};

bool registrationExists(const fs::path& destination) {
  auto record = platform::sim::readInputMethodDescriptor(destination);
  std::error_code error;
  return record && fs::is_regular_file(record->executable, error);
}

InputMethodInstaller::InputMethodInstaller(Environment environment) : environment_(std::move(environment)) {
  TAMSEL_CHECK(environment_.clock && environment_.log, "the installer needs its clock and log");
}

std::optional<fs::path> InputMethodInstaller::program() const {
  auto manifest = platform::readProgramManifest(environment_.installation.folder, environment_.bundleID);
  if (!manifest) return std::nullopt;
  std::error_code error;
  fs::path folder = fs::canonical(environment_.installation.folder, error);
  if (error) return std::nullopt;
  return folder / manifest->program;
}

std::optional<std::string> InputMethodInstaller::sha256(const fs::path& file) { return platform::fileSHA256(file); }

bool InputMethodInstaller::ensureCurrent(const fs::path& destination) {
  std::lock_guard guard(lock_);
  const bool exists = registrationExists(destination);
  auto manifest = platform::readProgramManifest(environment_.installation.folder, environment_.bundleID);
  auto programPath = program();
  if (!manifest || !programPath) {
    log("IME INSTALL: no embedded input method in this build");
    return exists;
  }
  auto digest = sha256(*programPath);
  if (!digest) {
    log("IME INSTALL: could not read " + programPath->string());
    return exists;
  }
  auto previous = platform::sim::readInputMethodDescriptor(destination);
  const bool registersProgram = previous && previous->executable == programPath->string();
  auto stamp = platform::readFileText(environment_.stampFile, platform::file_limits::small);
  if (exists && stamp && *stamp == manifest->sha256 && registersProgram && *digest == manifest->sha256) return true;

  if (*digest != manifest->sha256) {
    // Installed code must be what the build made: a program that differs from its manifest is
    // neither registered nor left registered.
    log("IME INSTALL: failed: digest mismatch: " + programPath->string() + " is " + shortDigest(*digest) +
        " but its manifest says " + shortDigest(manifest->sha256));
    if (registersProgram) {
      std::error_code error;
      fs::remove(destination, error);
      log("IME INSTALL: removed the registration of the modified program at " + destination.string());
    }
    return registrationExists(destination);
  }

  log(std::string("IME INSTALL: ") + (exists ? "replacing" : "installing") + " " + destination.string() +
      " from the embedded archive " + shortDigest(manifest->sha256));
  auto fail = [&](const std::string& error) {
    log("IME INSTALL: failed: " + error);
    return registrationExists(destination);
  };
  platform::sim::InputSourceRecord record{destination.stem().string(), environment_.bundleID, environment_.name,
                                          programPath->string()};
  record.enabled = previous && previous->enabled;  // a refreshed registration stays enabled
  if (auto made = platform::makePrivateFolder(destination.parent_path(), platform::ExistingFolder::keep); !made)
    return fail(made.error().description());
  if (platform::sim::descriptorPath(destination.parent_path(), record.sourceID) != destination) {
    return fail(destination.string() + " is not named after a valid source id");
  }
  if (exists) stopRunning();
  // The descriptor is written to a hidden file beside it and renamed into place.
  if (auto written = platform::sim::writeInputMethodDescriptor(destination.parent_path(), record); !written) {
    return fail(written.error().description());
  }
  if (auto made = platform::makePrivateFolder(environment_.stampFile.parent_path()); !made) return fail(made.error().description());
  if (auto written = platform::writeFileAtomically(environment_.stampFile, manifest->sha256, 0600); !written) {
    return fail(written.error().description());
  }
  log("IME INSTALL: done");
  return true;
}

std::vector<InputMethodInstaller::Running> InputMethodInstaller::running() const {
  std::vector<Running> found;
  auto programPath = program();
  if (!programPath) return found;
  const std::string expected = programPath->string();
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<std::int32_t>(std::stol(name));
    auto exe = executableOf(pid);
    if (!exe || !runsProgram(*exe, expected) || !ownedByThisUser(pid) || !inThisSession(pid)) continue;
    auto pidfd = std::make_shared<platform::UniqueFd>(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd->get() < 0) continue;
    // Checked again through the pidfd's own process: the number may have been reused meanwhile.
    exe = executableOf(pid);
    if (!exe || !runsProgram(*exe, expected) || platform::processEnded(pidfd->get())) continue;
    found.push_back({pid, std::move(pidfd)});
  }
  std::sort(found.begin(), found.end(), [](const Running& a, const Running& b) { return a.pid < b.pid; });
  return found;
}

std::vector<std::int32_t> InputMethodInstaller::runningPIDs() const {
  std::vector<std::int32_t> pids;
  for (const auto& process : running()) pids.push_back(process.pid);
  return pids;
}

void InputMethodInstaller::stopRunning() {
  auto processes = running();
  if (processes.empty()) return;
  std::vector<std::int32_t> pids;
  std::vector<int> pidfds;
  for (const auto& process : processes) {
    pids.push_back(process.pid);
    pidfds.push_back(process.pidfd->get());
  }
  log("IME INSTALL: stopping the running input method (" + pidList(pids) + ")");
  for (int pidfd : pidfds) ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
  platform::Clock& clock = *environment_.clock;
  platform::waitForProcessesToEnd(pidfds, clock, clock.now() + stopTimeout);
  for (const auto& process : processes) {
    if (platform::processEnded(process.pidfd->get())) continue;
    log("IME INSTALL: " + std::to_string(process.pid) + " did not exit in 3 s; killing it");
    ::syscall(SYS_pidfd_send_signal, process.pidfd->get(), SIGKILL, nullptr, 0);
  }
}

void InputMethodInstaller::restartStale(std::optional<std::int32_t> pid) {
  {
    std::lock_guard guard(restartLock_);
    const auto now = environment_.clock->now();
    if (lastStaleRestart_ && now - *lastStaleRestart_ <= staleRestartInterval) return;
    lastStaleRestart_ = now;
  }
  const auto pids = runningPIDs();
  if (pid && std::find(pids.begin(), pids.end(), *pid) != pids.end()) {
    log("IME RESTART: " + std::to_string(*pid) + " changed on disk since it started; stopping the engine process so IBus starts it again");
    stopRunning();
    return;
  }
  log("IME RESTART: rejected peer " + (pid ? std::to_string(*pid) : std::string("?")) + " is not a running " +
      environment_.bundleID + "; left alone");
}

}  // namespace tamsel::app::bridge::installation
